#include "unicode_properties.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tansy {
namespace {

// The tables are written from Unicode's files at build time; these are the characters the name
// rules stand on, and their neighbours, which are ordinary letters.
TEST(UnicodeProperties, DefaultIgnorableIsUnicodesWholeList) {
    EXPECT_FALSE(unicode_version().empty());
    for (const char32_t c :
         {0x00ADu,  0x034Fu,  0x061Cu,  0x115Fu,  0x1160u,  0x17B4u,  0x180Bu,  0x180Eu,
          0x200Bu,  0x200Cu,  0x200Du,  0x200Fu,  0x202Eu,  0x2060u,  0x2065u,  0x206Fu,
          0x3164u,  0xFE00u,  0xFE0Fu,  0xFEFFu,  0xFFA0u,  0xFFF0u,  0xFFF8u,  0x1BCA0u,
          0x1D173u, 0xE0000u, 0xE0001u, 0xE0041u, 0xE007Fu, 0xE0100u, 0xE01EFu, 0xE0FFFu}) {
        EXPECT_TRUE(is_default_ignorable(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (const char32_t c : {0x0000u, 0x0020u, 0x0041u, 0x00ACu, 0x00AEu, 0x115Eu, 0x1161u, 0x2800u,
                             0x3163u, 0x3165u, 0xFFA1u, 0xFFF9u, 0xE1000u, 0x10FFFFu}) {
        EXPECT_FALSE(is_default_ignorable(c)) << std::hex << static_cast<unsigned>(c);
    }
    // The table is in order with no range overlapping the next, as the lookup needs.
    const std::span<const CodePointRange> ranges = default_ignorable_ranges();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_LE(ranges[i].first, ranges[i].last);
        if (i > 0) {
            EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1);
        }
    }
}

TEST(UnicodeProperties, AsciiFoldingsAreTheOtherSpellingsOfHostCharacters) {
    const struct {
        char32_t c;
        std::string_view folded;
    } cases[] = {
        {0xFF46, "f"},   // fullwidth f
        {0xFF21, "a"},   // fullwidth A
        {0xFF0E, "."},   // fullwidth full stop
        {0xFF10, "0"},   // fullwidth digit zero
        {0x1D41F, "f"},  // mathematical bold small f
        {0x24D5, "f"},   // circled small f
        {0x212A, "k"},   // Kelvin sign
        {0x017F, "s"},   // long s
        {0xFB06, "st"},  // the ligature st
        {0x2488, "1."},  // digit one full stop
        {0x00E9, ""},    // é folds to itself
        {0xFF0F, ""},    // fullwidth solidus folds to "/", no host character
        {0x3002, ""},    // the ideographic full stop is no compatibility form of "."
        {0x0041, ""},    // ASCII is not in the table
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_folding(c.c), c.folded) << std::hex << static_cast<unsigned>(c.c);
    }
    const std::span<const AsciiFolding> foldings = ascii_foldings();
    for (std::size_t i = 1; i < foldings.size(); ++i) {
        EXPECT_LT(foldings[i - 1].code_point, foldings[i].code_point);
    }
}

}  // namespace
}  // namespace tansy
