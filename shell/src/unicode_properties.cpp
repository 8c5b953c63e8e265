#include "unicode_properties.hpp"

#include <algorithm>

namespace tansy {

bool is_default_ignorable(char32_t c) {
    const std::span<const CodePointRange> ranges = default_ignorable_ranges();
    const auto after = std::ranges::upper_bound(ranges, c, {}, &CodePointRange::first);
    return after != ranges.begin() && c <= std::prev(after)->last;
}

bool is_blank_looking(char32_t c) {
    switch (c) {
        case 0x2800:   // braille pattern blank: a cell with no dot raised
        case 0x16FE4:  // Khitan small script filler
        case 0x1D159:  // musical symbol null notehead
            return true;
        default:
            break;
    }
    return (c >= 0xFFF9 && c <= 0xFFFB) ||  // interlinear annotation anchor, separator, end
           (c >= 0x13430 && c <= 0x1343F);  // Egyptian hieroglyph format controls
}

bool is_other_space(char32_t c) {
    return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_line_separator(char32_t c) {
    return c == 0x2028 || c == 0x2029;
}

std::string_view ascii_folding(char32_t c) {
    const std::span<const AsciiFolding> foldings = ascii_foldings();
    const auto found = std::ranges::lower_bound(foldings, c, {}, &AsciiFolding::code_point);
    return found != foldings.end() && found->code_point == c ? found->folded : std::string_view();
}

}  // namespace tansy
