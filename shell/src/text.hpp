// Byte-level text helpers for request paths: percent-decoding and lossy UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tansy {

// Decodes every "%XX" with two hex digits into its byte; a "%" without two hex digits after it
// stays as it is.
std::string percent_decode(std::string_view text);

// Returns the bytes unchanged when they are valid UTF-8; otherwise replaces each maximal invalid
// subsequence with U+FFFD, the way browsers decode.
std::string utf8_lossy(std::string bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace tansy
