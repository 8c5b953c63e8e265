#include "font_requests.hpp"

#include <utility>

namespace tansy {
namespace {

constexpr std::string_view kFontFolder = "/.fonts/";

PageResponse answer(int status, std::string_view media_type, std::string body,
                    std::string_view origin) {
    // Every answer, the 404 included, names the origin allowed to read it: a page on that origin
    // asking for a service address makes a cross-origin request, and fonts are fetched under those
    // rules.
    return PageResponse{status,
                        {{"Access-Control-Allow-Origin", std::string(origin)},
                         {"Content-Type", std::string(media_type)}},
                        std::move(body)};
}

PageResponse not_found(std::string_view url, std::string_view origin) {
    return answer(404, "text/plain", "font not found: " + std::string(url), origin);
}

PageResponse answer_service(const FontStore& fonts, const FontServiceAddress& address,
                            std::string_view url, std::string_view origin) {
    const std::string_view path =
        std::string_view(address.rest).substr(0, address.rest.find_first_of("?#"));
    // Relies on the order of kFontServiceHosts, whose first entry serves the style sheets. The
    // query is ignored, so whatever families it asks for, the sheet lists all the store's faces.
    if (address.host == kFontServiceHosts[0] && (path == "/css2" || path == "/css")) {
        return answer(200, "text/css; charset=utf-8", font_style_sheet(fonts, origin), origin);
    }
    return not_found(url, origin);
}

}  // namespace

std::optional<PageResponse> serve_font_request(const FontStore& fonts, std::string_view url,
                                               std::string_view origin) {
    if (const std::optional<FontServiceAddress> address = font_service_address(url)) {
        return answer_service(fonts, *address, url, origin);
    }
    // No value means that the request is not about fonts, unlike a 404, which ends it here.
    if (!url.starts_with(origin)) return std::nullopt;
    const std::string_view path = url.substr(origin.size());
    if (path.starts_with(kFontServiceStandIns)) {
        const std::string service =
            "https://" + std::string(path.substr(kFontServiceStandIns.size()));
        if (const std::optional<FontServiceAddress> address = font_service_address(service)) {
            return answer_service(fonts, *address, url, origin);
        }
        return not_found(url, origin);
    }
    if (path.starts_with(kFontFolder)) {
        // For "/.fonts/a.woff2?v" the length is 15 - 8 = 7, which gives "a.woff2". With no query
        // or fragment, npos less 8 is still far beyond the end, and substr takes the whole tail.
        const std::string_view file =
            path.substr(kFontFolder.size(), path.find_first_of("?#") - kFontFolder.size());
        if (const FontFace* face = fonts.find(file)) {
            return answer(200, "font/woff2", std::string(face->bytes.begin(), face->bytes.end()),
                          origin);
        }
        return not_found(url, origin);
    }
    return std::nullopt;
}

std::string font_style_sheet(const FontStore& fonts, std::string_view origin) {
    // The faces block the text that uses them rather than swap a fallback in: they come from the
    // program itself and are there before the page's first paint, so a fallback would only
    // flash.
    std::string sheet;
    for (const FontFace& face : fonts.faces()) {
        sheet += "@font-face {\n  font-family: '";
        sheet += face.family;
        sheet += "';\n  font-style: normal;\n  font-weight: ";
        sheet += std::to_string(face.weight);
        sheet += ";\n  font-display: block;\n  src: url(";
        sheet += origin;
        sheet += kFontFolder;
        sheet += face.file;
        sheet += ") format('woff2');\n}\n";
    }
    return sheet;
}

PageResponse serve_request(const PageStore& pages, const FontStore& fonts,
                           const PageRequest& request, std::string_view origin) {
    // Fonts go first, so an unknown name in the font folder gets its 404 here and never reaches
    // the page store.
    if (std::optional<PageResponse> font = serve_font_request(fonts, request.url, origin)) {
        return std::move(*font);
    }
    return serve_page_request(pages, request, origin);
}

}  // namespace tansy
