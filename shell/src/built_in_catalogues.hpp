// The catalogues that the Windows program carries inside, one per language of po/LINGUAS, compiled
// from the same po/<language>.po that Linux installs as .mo files.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tansy {

struct BuiltInCatalogue {
    std::string_view language;  // as po/LINGUAS names it: "ko", "pt_BR"
    std::span<const std::uint8_t> bytes;
};

// Made at build time from po/ (generated/catalogues.cpp).
std::span<const BuiltInCatalogue> built_in_catalogues();

// The catalogue for a user who speaks `language` (ISO 639, "ko") in `region` (ISO 3166, "KR"),
// the regional one first, as gettext chooses; nothing means English, the texts' own language.
const BuiltInCatalogue* choose_catalogue(std::span<const BuiltInCatalogue> catalogues,
                                         std::string_view language, std::string_view region);

}  // namespace tansy
