/*
 * Checks percent_decode, utf8_lossy and is_valid_utf8 against tables of inputs and expected
 * outputs.
 */
#include "text.hpp"

#include <gtest/gtest.h>

namespace tansy {
namespace {

// Decoding is a single pass. In "%%41" the first percent sign is followed by "%4", which is no hex
// pair, so it stays, and "%41" then becomes "A".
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

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    // One input is split into two literals because a hex escape takes in all the hex digits that
    // follow: "\x80b" would be read as one escape.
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
        // Replacement changes a text just when something in it is invalid, so the same table tells
        // which inputs is_valid_utf8 must accept.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
    }
}

}  // namespace
}  // namespace tansy
