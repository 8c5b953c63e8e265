// The page's web fonts, answered by the program from its own copies. The page's style sheet
// imports a style sheet from a public font service, which would name font files there in turn;
// the hosts take those requests and answer them here, so nothing of them leaves the machine.
#pragma once

#include "font_addresses.hpp"
#include "font_store.hpp"
#include "page_serving.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tansy {

// One rule for every font address, on both systems:
// - the service's style sheet (/css2 or /css on its first host, whatever the query, and its
//   stand-in): the program's own style sheet, which names each stored face on the program's
//   origin;
// - "<origin>/.fonts/<file>": the stored face, as WOFF2;
// - every other address of the service, its stand-ins and the font folder: 404.
// Nothing for addresses that are none of these.
std::optional<PageResponse> serve_font_request(const FontStore& fonts, std::string_view url,
                                               std::string_view origin);

// The style sheet that takes the service's place: one @font-face rule per stored face, at
// "<origin>/.fonts/<file>".
std::string font_style_sheet(const FontStore& fonts, std::string_view origin);

// What a host answers for any request it takes: font addresses by serve_font_request, the rest
// by serve_page_request.
PageResponse serve_request(const PageStore& pages, const FontStore& fonts,
                           const PageRequest& request, std::string_view origin);

}  // namespace tansy
