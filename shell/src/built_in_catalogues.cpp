/*
 * Looks a catalogue up by exact name, so the pointer returned lives only as long as the caller's
 * entries.
 */
#include "built_in_catalogues.hpp"

#include <algorithm>
#include <string>

namespace tansy {

const BuiltInCatalogue* choose_catalogue(std::span<const BuiltInCatalogue> catalogues,
                                         std::string_view language, std::string_view region) {
    if (language.empty()) return nullptr;
    // With no region this is "ko_", and the second pass, on "ko", decides.
    const std::string regional = std::string(language) + "_" + std::string(region);
    for (const std::string_view wanted : {std::string_view(regional), language}) {
        const auto found = std::ranges::find(catalogues, wanted, &BuiltInCatalogue::language);
        if (found != catalogues.end()) return &*found;
    }
    return nullptr;
}

}  // namespace tansy
