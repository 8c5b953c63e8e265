// The font service's addresses, and the stand-ins for them on the program's own origin. Plain
// text rules with no other dependency: the engine's web process on Linux takes them too.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tansy {

// The hosts of the font service that the page's style sheet imports from.
inline constexpr std::array<std::string_view, 2> kFontServiceHosts = {"fonts.googleapis.com",
                                                                      "fonts.gstatic.com"};

// Where the stand-ins for the service's addresses live on the program's origin.
inline constexpr std::string_view kFontServiceStandIns = "/.font-service/";

struct FontServiceAddress {
    std::string_view host;  // one of kFontServiceHosts
    std::string rest;       // path, query and fragment; may be empty
};

// A host as the network takes it, for comparing with an ASCII host name: percent-decoded, folded
// as IDNA folds a name before it looks it up (Unicode's NFKC_Casefold, which folds letter case,
// fullwidth, mathematical and other compatibility forms and drops the default-ignorable
// characters), the ideographic full stops as dots, and without trailing dots (a name with one is
// the same host, written as absolute). Characters that do not fold into ASCII stay as they are,
// so such a host never equals an ASCII name. Nothing when the decoded host is not UTF-8.
std::optional<std::string> canonical_host(std::string_view host);

// A service address: http or https with one of the service's hosts in any spelling of it (see
// canonical_host), no user and no port but the scheme's own; spelt as URL parsers take it, with
// tabs and newlines dropped, leading and trailing spaces and controls cut and any run of slashes
// or backslashes after the scheme. Nothing for every other address.
std::optional<FontServiceAddress> font_service_address(std::string_view url);

inline bool is_font_service_address(std::string_view url) {
    return font_service_address(url).has_value();
}

// The address on the program's own origin that stands for a service address, for a host whose
// engine cannot answer the service's addresses itself: "<origin>/.font-service/<host><path>",
// the host in its canonical form. Other addresses come back as they are.
std::string font_service_stand_in(std::string_view url, std::string_view origin);

// For an engine that picks the requests it lets the program answer by address patterns ("*" for
// any run of characters): the service's addresses as such an engine spells them. It hands over
// addresses in their canonical form, which keeps a trailing dot, so each host is there with and
// without one, in both schemes.
std::vector<std::string> font_service_patterns();

}  // namespace tansy
