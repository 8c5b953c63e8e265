// The few properties of Unicode's characters that the program's name rules need. The tables are
// written at build time from the Unicode Character Database files of the build machine (see
// shell/tools/unicode_tables.cpp), so that they follow Unicode's own lists whole.
#pragma once

#include <span>
#include <string_view>

namespace tansy {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

struct AsciiFolding {
    char32_t code_point;
    std::string_view folded;
};

// The version of Unicode the tables come from, e.g. "15.0.0".
std::string_view unicode_version();

// Unicode's Default_Ignorable_Code_Point (DerivedCoreProperties.txt), in order: format
// controls, joiners, variation selectors, tag characters, fillers and the code points kept for
// more of them, which a renderer shows as nothing.
std::span<const CodePointRange> default_ignorable_ranges();
bool is_default_ignorable(char32_t c);

// Characters outside the default-ignorable ones that still show as a blank where a glyph was
// expected: the braille blank, fillers and null glyphs of some scripts, and the format characters
// that annotate text invisibly.
bool is_blank_looking(char32_t c);

// Unicode's white space other than the ASCII space, which looks like one (no-break, wide and
// narrow spaces), and the line and paragraph separators, which break a line as a newline does.
bool is_other_space(char32_t c);
bool is_line_separator(char32_t c);

// The code points above ASCII whose NFKC_Casefold (DerivedNormalizationProps.txt) is a run of
// ASCII letters, digits, hyphens and dots, in order, each with that folding: the fullwidth,
// mathematical, circled and other compatibility forms of the characters of a host name.
std::span<const AsciiFolding> ascii_foldings();
// The folding of `c` from that table; empty when it has none there.
std::string_view ascii_folding(char32_t c);

}  // namespace tansy
