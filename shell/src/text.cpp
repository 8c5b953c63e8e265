/*
 * Decodes percent escapes, and checks, repairs and splits UTF-8 text. One routine judges the
 * sequence at the front of a view, and checking, repairing and splitting all step through the text
 * by the lengths it gives, so they agree on where a character or an invalid piece ends. The split
 * characters are views into the caller's text, which must outlive them.
 */
#include "text.hpp"

#include <cstdint>
#include <cstring>

namespace tansy {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is not one. When it
// is not, `*valid_prefix` receives how many bytes belong to the maximal subpart that gets one
// replacement character (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t* valid_prefix) {
    // Reads the first byte unchecked, so a caller must pass a view that is not empty.
    const auto b = static_cast<unsigned char>(s[0]);
    std::size_t need = 0;
    // These bounds hold for the second byte and are narrowed by some first bytes: E0 and F0 raise
    // the lower one to keep out overlong forms, ED lowers the upper one to keep out surrogates,
    // and F4 to keep out code points above U+10FFFF.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
    } else {
        *valid_prefix = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (i >= s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < lower || c > upper) break;
        lower = 0x80;
        upper = 0xBF;
    }
    // For E2 82 followed by a space the loop stops at i = 2, short of need + 1 = 3, so those two
    // bytes share one replacement character.
    if (i == need + 1) return i;
    *valid_prefix = i;
    return 0;
}

// Index of the first byte that does not start a well-formed sequence, or size() when all do.
std::size_t first_invalid(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Whole words of ASCII are by far the common case in a page.
        while (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, sizeof word);
            // A set top bit in one of the eight bytes means it is not ASCII; the test holds in
            // either byte order.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= s.size()) break;
        std::size_t ignored = 0;
        const std::size_t n = sequence_length(s.substr(i), &ignored);
        if (n == 0) return i;
        i += n;
    }
    return s.size();
}

char32_t decoded(std::string_view sequence) {
    // The mask undoes the sign extension of bytes from 0x80 up where char is signed.
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(sequence[i]) & 0xFF; };
    switch (sequence.size()) {
        case 1:
            return byte(0);
        case 2:
            return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
        case 3:
            return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        default:
            return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
                   (byte(3) & 0x3F);
    }
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Steps over the two digits, so a decoded "%" is not read again: "%2541" gives
                // "%41".
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    return first_invalid(bytes) == bytes.size();
}

std::string utf8_lossy(std::string bytes) {
    std::size_t i = first_invalid(bytes);
    if (i == bytes.size()) return bytes;

    std::string out(bytes, 0, i);
    out.reserve(bytes.size() + 8);
    const std::string_view s = bytes;
    while (i < s.size()) {
        std::size_t subpart = 0;
        const std::size_t n = sequence_length(s.substr(i), &subpart);
        if (n > 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.append(kReplacement);
            // The subpart is at least 1 here, so the loop moves on even over garbage.
            i += subpart;
        }
    }
    return out;
}

std::vector<Utf8Character> utf8_characters(std::string_view text) {
    std::vector<Utf8Character> characters;
    characters.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t subpart = 0;
        const std::size_t n = sequence_length(text.substr(i), &subpart);
        if (n > 0) {
            characters.push_back({decoded(text.substr(i, n)), text.substr(i, n)});
            i += n;
        } else {
            characters.push_back({0xFFFD, text.substr(i, subpart)});
            i += subpart;
        }
    }
    return characters;
}

}  // namespace tansy
