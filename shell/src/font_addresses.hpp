// The font service's addresses, and the stand-ins for them on the program's own origin. Plain
// text rules with no other dependency: the engine's web process on Linux takes them too.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tansy {

// The hosts of the font service that the page's style sheet imports from.
inline constexpr std::array<std::string_view, 2> kFontServiceHosts = {"fonts.googleapis.com",
                                                                      "fonts.gstatic.com"};

// Where the stand-ins for the service's addresses live on the program's origin.
inline constexpr std::string_view kFontServiceStandIns = "/.font-service/";

struct FontServiceAddress {
    std::string_view host;  // one of kFontServiceHosts, as written
    std::string_view rest;  // path, query and fragment; may be empty
};

// A service address: http or https, one of its hosts exactly (letter case aside), no user, no
// port. Nothing for every other address.
std::optional<FontServiceAddress> font_service_address(std::string_view url);

inline bool is_font_service_address(std::string_view url) {
    return font_service_address(url).has_value();
}

// The address on the program's own origin that stands for a service address, for a host whose
// engine cannot answer the service's addresses itself: "<origin>/.font-service/<host><path>".
// Other addresses come back as they are.
std::string font_service_stand_in(std::string_view url, std::string_view origin);

}  // namespace tansy
