#include "font_addresses.hpp"

#include "text.hpp"
#include "unicode_properties.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <utility>

namespace tansy {
namespace {

char lower(char c) {
    // std::tolower is undefined for negative values other than EOF, which bytes from 0x80 up
    // become where char is signed; hence the cast.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool equal_ascii_ci(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

// The URL as parsers read it: tabs and newlines anywhere are dropped, and spaces and controls
// at either end cut.
std::string as_parsed(std::string_view url) {
    // Compared as unsigned, or the bytes of a UTF-8 character could count as negative and be cut
    // off as blanks.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!url.empty() && blank(url.front())) url.remove_prefix(1);
    while (!url.empty() && blank(url.back())) url.remove_suffix(1);
    std::string text;
    text.reserve(url.size());
    for (const char c : url) {
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    }
    return text;
}

// An empty port, or the scheme's own (leading zeros aside), is no port at all.
bool is_default_port(std::string_view port, bool https) {
    if (port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    // "0443" becomes "443". For "000" the search finds nothing, so the minimum with the size
    // removes the whole text, and the empty rest equals neither port.
    port.remove_prefix(std::min(port.find_first_not_of('0'), port.size()));
    return port == (https ? "443" : "80");
}

}  // namespace

std::optional<std::string> canonical_host(std::string_view host) {
    const std::string decoded = percent_decode(host);
    if (!is_valid_utf8(decoded)) return std::nullopt;
    std::string folded;
    folded.reserve(decoded.size());
    for (const auto& [c, bytes] : utf8_characters(decoded)) {
        if (c < 0x80) {
            folded += lower(static_cast<char>(c));
        } else if (c == 0x3002 || c == 0xFF61) {
            // Written as a dot before the trailing dots are cut, so a host that ends in one of
            // these loses it too.
            folded += '.';  // the ideographic full stop and its halfwidth form separate labels
        } else if (is_default_ignorable(c)) {
            continue;
        } else if (const std::string_view ascii = ascii_folding(c); !ascii.empty()) {
            folded += ascii;
        } else {
            folded += bytes;
        }
    }
    while (!folded.empty() && folded.back() == '.') folded.pop_back();
    return folded;
}

std::optional<FontServiceAddress> font_service_address(std::string_view url) {
    const std::string text = as_parsed(url);
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string_view scheme = std::string_view(text).substr(0, colon);
    const bool https = equal_ascii_ci(scheme, "https");
    if (!https && !equal_ascii_ci(scheme, "http")) return std::nullopt;
    // For these schemes a parser takes any run of slashes and backslashes before the host.
    const std::size_t start = std::min(text.find_first_not_of("/\\", colon + 1), text.size());
    const std::size_t end = std::min(text.find_first_of("/\\?#", start), text.size());
    std::string_view authority = std::string_view(text).substr(start, end - start);
    // An address that names a user is refused outright, even when a service host follows the "@".
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    // The port is split off before the host is percent-decoded, so an encoded colon stays part of
    // the host and matches no entry.
    if (const std::size_t port = authority.rfind(':'); port != std::string_view::npos) {
        if (authority.substr(port + 1).empty() ||
            is_default_port(authority.substr(port + 1), https)) {
            authority = authority.substr(0, port);
        } else {
            return std::nullopt;
        }
    }
    const std::optional<std::string> host = canonical_host(authority);
    if (!host) return std::nullopt;
    const auto known = std::ranges::find(kFontServiceHosts, *host);
    if (known == kFontServiceHosts.end()) return std::nullopt;
    // Backslashes in the path are slashes to a parser of these schemes too.
    std::string rest = text.substr(end);
    // Stops at the query or fragment, where a backslash is kept: "\a\b?c\d" becomes "/a/b?c\d".
    std::replace(
        rest.begin(),
        rest.begin() + static_cast<std::ptrdiff_t>(std::min(rest.find_first_of("?#"), rest.size())),
        '\\', '/');
    // The host returned is the entry of kFontServiceHosts, whose text outlives the call, and not a
    // view of the local `host`.
    return FontServiceAddress{*known, std::move(rest)};
}

std::string font_service_stand_in(std::string_view url, std::string_view origin) {
    const std::optional<FontServiceAddress> address = font_service_address(url);
    if (!address) return std::string(url);
    std::string stand_in(origin);
    stand_in += kFontServiceStandIns;
    stand_in += address->host;
    if (!address->rest.empty() && !address->rest.starts_with('/')) stand_in += '/';
    stand_in += address->rest;
    return stand_in;
}

std::vector<std::string> font_service_patterns() {
    std::vector<std::string> patterns;
    for (const std::string_view host : kFontServiceHosts) {
        for (const std::string_view scheme : {"https://", "http://"}) {
            for (const std::string_view dot : {"", "."}) {
                patterns.push_back(std::string(scheme) + std::string(host) + std::string(dot) +
                                   "/*");
            }
        }
    }
    return patterns;
}

}  // namespace tansy
