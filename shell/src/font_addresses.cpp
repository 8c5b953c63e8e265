/*
 * Recognises the font service's web addresses by comparing text and rewrites them to addresses on
 * the program's origin. font_service_address splits an address into host and rest;
 * font_service_stand_in builds on that split and returns unchanged whatever it refuses. Both parts
 * are views into the caller's text, which must outlive them.
 */
#include "font_addresses.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace tansy {
namespace {

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool equal_ascii_ci(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<FontServiceAddress> font_service_address(std::string_view url) {
    const std::size_t separator = url.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = url.substr(0, separator);
    if (!equal_ascii_ci(scheme, "https") && !equal_ascii_ci(scheme, "http")) return std::nullopt;
    const std::string_view after = url.substr(separator + 3);
    // Everything before the path, query or fragment counts as host, so "fonts.gstatic.com:443"
    // equals no known host and is refused.
    const std::size_t end = std::min(after.find_first_of("/?#"), after.size());
    const std::string_view host = after.substr(0, end);
    if (std::ranges::none_of(kFontServiceHosts, [host](std::string_view known) {
            return equal_ascii_ci(host, known);
        })) {
        return std::nullopt;
    }
    return FontServiceAddress{host, after.substr(end)};
}

std::string font_service_stand_in(std::string_view url, std::string_view origin) {
    const std::optional<FontServiceAddress> address = font_service_address(url);
    if (!address) return std::string(url);
    std::string stand_in(origin);
    stand_in += kFontServiceStandIns;
    std::ranges::transform(address->host, std::back_inserter(stand_in), lower);
    // A rest of "?family=Jua" becomes "/?family=Jua", so a query or fragment still follows a path.
    if (!address->rest.empty() && !address->rest.starts_with('/')) stand_in += '/';
    stand_in += address->rest;
    return stand_in;
}

}  // namespace tansy
