/*
 * Copies the text before each brace to the output and cuts it off the pattern, so an inserted
 * value is never scanned again.
 */
#include "translation.hpp"

#include <algorithm>

namespace tansy {

std::string fill(std::string_view pattern, std::initializer_list<Placeholder> values) {
    std::string text;
    text.reserve(pattern.size());
    while (!pattern.empty()) {
        const std::size_t open = pattern.find('{');
        text += pattern.substr(0, open);
        if (open == std::string_view::npos) break;
        pattern.remove_prefix(open);
        const std::size_t close = pattern.find('}');
        const auto value =
            close == std::string_view::npos
                ? values.end()
                : std::ranges::find(values, pattern.substr(1, close - 1), &Placeholder::name);
        if (value == values.end()) {
            // Only the brace is consumed: in "{x {a}" the lookup of "x {a" fails, and {a} is still
            // filled.
            text += '{';
            pattern.remove_prefix(1);
            continue;
        }
        text += value->value;
        pattern.remove_prefix(close + 1);
    }
    return text;
}

}  // namespace tansy
