/*
 * Judges from text alone, keeping no state, whether an address is on the program's own origin and
 * whether a response header asks for saving; both go through one comparison that ignores letter
 * case.
 */
#include "navigation.hpp"

#include "translation.hpp"

#include <algorithm>
#include <cctype>

namespace tansy {
namespace {

bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               // std::tolower is undefined for a negative char, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

bool is_own_address(std::string_view address, std::string_view own_origin) {
    // An empty origin would begin every address, so it matches none.
    if (own_origin.empty() || address.size() < own_origin.size() ||
        !same_letters(address.substr(0, own_origin.size()), own_origin)) {
        return false;
    }
    const std::string_view rest = address.substr(own_origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool may_navigate(std::string_view target, std::string_view own_origin) {
    return is_own_address(target, own_origin);
}

bool asks_to_be_saved(std::string_view content_disposition) {
    // The disposition type is the first token, before any parameter, in any case.
    std::string_view type = content_disposition.substr(0, content_disposition.find(';'));
    constexpr std::string_view kBlank = " \t";
    const std::size_t start = type.find_first_not_of(kBlank);
    // An empty or blank type ends here, since substr throws on npos.
    if (start == std::string_view::npos) return false;
    // " attachment ; filename=x" gives start 1 and last letter 10, so 10 characters stay.
    type = type.substr(start, type.find_last_not_of(kBlank) - start + 1);
    return same_letters(type, "attachment");
}

std::string refused_download_message() {
    return tr(
        "A download was refused: tansyfold saves nothing but the files you edit, and only "
        "when you save them.");
}

}  // namespace tansy
