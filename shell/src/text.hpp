// Byte-level text helpers for request paths and names: percent-decoding and UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tansy {

// Decodes every "%XX" with two hex digits into its byte; a "%" without two hex digits after it
// stays as it is.
std::string percent_decode(std::string_view text);

// Returns the bytes unchanged when they are valid UTF-8; otherwise replaces each maximal invalid
// subsequence with U+FFFD, the way browsers decode.
std::string utf8_lossy(std::string bytes);

bool is_valid_utf8(std::string_view bytes);

// One character of UTF-8 text: its code point and the bytes that spell it.
struct Utf8Character {
    char32_t code_point;
    std::string_view bytes;
};

// The characters of `text` in order; each maximal invalid subsequence counts as one U+FFFD
// spelled by its own bytes, as utf8_lossy would replace it.
std::vector<Utf8Character> utf8_characters(std::string_view text);

}  // namespace tansy
