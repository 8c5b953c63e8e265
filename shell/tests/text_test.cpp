/*
 * Checks how text from outside is decoded: percent escapes into raw bytes, and bytes into valid
 * UTF-8 or single characters. Malformed input is never an error here: a broken escape stays as
 * written, and broken UTF-8 becomes U+FFFD. The lossy conversion, the validity check and the
 * character split are tested on the same kinds of broken sequence.
 */
#include "text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tansy {
namespace {

// A percent sign without two hex digits after it is kept alone and decoding resumes at the next
// character, so "%%41" gives "%A".
TEST(PercentDecode, DecodesOnlyCompleteHexEscapes) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"/%69ndex.html", "/index.html"},
        {"%2f%2F", "//"},
        {"%zz", "%zz"},
        {"%4", "%4"},
        {"%", "%"},
        {"a%4g%41", "a%4gA"},
        {"%%41", "%A"},
        {"%00", std::string_view("\0", 1)},
        {"%FF%fe", "\xFF\xFE"},
        {"%E2%82%AC", "\xE2\x82\xAC"},
        {"+%20", "+ "},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

// Bytes that begin a possible sequence share one U+FFFD: E2 82 gives one. A0 cannot follow ED, so
// ED A0 80 gives three.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x8D\xAA", "\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x8D\xAA"},
        {"\xFF", "\uFFFD"},
        {"a\x80"
         "b",
         "a\uFFFD"
         "b"},
        {"\xC0\x80", "\uFFFD\uFFFD"},  // overlong
        {"\xE2\x82", "\uFFFD"},        // truncated at the end: one replacement
        {"\xE2\x82x", "\uFFFDx"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xF0\x9F\x8D", "\uFFFD"},
        {"\xF8\x88\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"0123456789abcdef\xC3(", "0123456789abcdef\uFFFD("},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(std::string(c.in)), c.out) << testing::PrintToString(c.in);
        // Valid text must pass through unchanged, so equal input and output in the table also
        // marks the valid cases.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
    }
}

TEST(Utf8Characters, DecodesEachCharacterWithTheBytesThatSpellIt) {
    const std::string_view text = "a\xC3\xA9\xED\x95\x9C\xF0\x9F\x8D\xAA\xE2\x82x\xFF";
    const std::vector<Utf8Character> characters = utf8_characters(text);
    const std::vector<std::pair<char32_t, std::string_view>> expected = {
        {U'a', "a"},
        {0xE9, "\xC3\xA9"},
        {0xD55C, "\xED\x95\x9C"},
        {0x1F36A, "\xF0\x9F\x8D\xAA"},
        {0xFFFD, "\xE2\x82"},
        {U'x', "x"},
        {0xFFFD, "\xFF"}};
    ASSERT_EQ(characters.size(), expected.size());
    std::string spelt;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(characters[i].code_point, expected[i].first) << i;
        EXPECT_EQ(characters[i].bytes, expected[i].second) << i;
        spelt += characters[i].bytes;
    }
    // Joined in order, the pieces must rebuild the input, so broken bytes are still there beside
    // their U+FFFD code point.
    EXPECT_EQ(spelt, text);
    EXPECT_TRUE(utf8_characters("").empty());
}

}  // namespace
}  // namespace tansy
