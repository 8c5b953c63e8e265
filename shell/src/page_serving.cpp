/*
 * Answers a request URL with a page from the store. serve_page_request cuts the query and
 * fragment, takes off the origin and hands the remaining path to resolve_page, which undoes
 * percent escapes, tries up to four keys in order and takes the first one the store can deliver.
 * page_media_type then labels those bytes from the requested path and the way they open. Nothing
 * is remembered between requests.
 */
#include "page_serving.hpp"

#include "text.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace tansy {
namespace {

// Folds only `text` to lower case, so `suffix` must already be lower case: "A.SVG" matches ".svg",
// while a suffix written ".SVG" would match nothing.
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return std::ranges::equal(text.substr(text.size() - suffix.size()), suffix, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

// A content check in the manner of browsers' sniffing: markup that opens an HTML document.
bool looks_like_html(std::string_view body) {
    // A UTF-8 byte order mark is not among the blanks skipped next, so left in place it would hide
    // the markup behind it.
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    const auto start = body.find_first_not_of(" \t\r\n\f");
    if (start == std::string_view::npos) return false;
    body.remove_prefix(start);
    static constexpr std::array<std::string_view, 3> openings = {"<!doctype html", "<html",
                                                                 "<head"};
    return std::ranges::any_of(openings, [body](std::string_view opening) {
        // Refuses equal length too, because the character after the opening is read next. That
        // character decides: "<head>" counts, "<header>" does not, since "e" follows "<head".
        if (body.size() <= opening.size()) return false;
        const char after = body[opening.size()];
        return (after == ' ' || after == '>' || after == '\t' || after == '\n' || after == '\r') &&
               std::ranges::equal(body.substr(0, opening.size()), opening, [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    });
}

}  // namespace

// For example "a//./b\" becomes "/a/b". A ".." is kept as an ordinary component and takes nothing
// back, so it matches only a key that contains it.
std::string page_key(std::string_view path) {
    std::string key;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        // For the last component `end` is path.size(), so this step goes one past it and ends the
        // loop.
        start = end + 1;
    }
    return key.empty() ? std::string("/") : key;
}

std::string_view page_media_type(std::string_view body, std::string_view path) {
    // Comes before the look at the body, so a path ending in ".svg" keeps its type even when the
    // bytes open like HTML.
    if (ends_with_ascii_ci(path, ".svg")) return "image/svg+xml";
    if (looks_like_html(body) || ends_with_ascii_ci(path, ".html")) return "text/html";
    return "application/octet-stream";
}

PageResolution resolve_page(const PageStore& store, std::string_view path) {
    if (path.ends_with('/')) path.remove_suffix(1);
    // Decoding comes before the split into components, so "a%2Fb" is looked up as "/a/b".
    std::string p = utf8_lossy(percent_decode(path));
    if (p.empty()) {
        p = "index.html";
    } else if (p.front() == '/') {
        p.erase(0, 1);
    }

    // For "docs" the keys are "/docs", "/docs.html", "/docs/index.html" and "/index.html". The
    // last makes an unknown path answer with the index page.
    const std::array<std::string, 4> tries = {page_key(p), page_key(p + ".html"),
                                              page_key(p + "/index.html"), page_key("index.html")};
    for (const std::string& key : tries) {
        std::optional<std::string> bytes = store.fetch(key);
        // An entry that is stored but fails its checks also lands here, and the next key is tried.
        if (!bytes) continue;
        if (key.ends_with(".html")) *bytes = utf8_lossy(std::move(*bytes));
        // Takes `p`, not `key`: "docs" answered by "/docs/index.html" has no ".html" in its path,
        // so only the opening of its body can make it "text/html".
        const std::string_view media_type = page_media_type(*bytes, p);
        // The media type views a string literal in page_media_type, not the bytes, so it stays
        // valid when they are moved away.
        return ResolvedPage{std::move(*bytes), media_type};
    }
    return AssetNotFound{std::move(p)};
}

PageResponse serve_page_request(const PageStore& store, const PageRequest& request,
                                std::string_view origin) {
    std::string_view url = request.url;
    url = url.substr(0, url.find_first_of("?#"));
    // A URL that does not begin with the origin becomes the empty path, which resolve_page turns
    // into "index.html".
    const std::string_view path = url.starts_with(origin) ? url.substr(origin.size()) : "";

    PageResolution resolution = resolve_page(store, path);
    if (auto* page = std::get_if<ResolvedPage>(&resolution)) {
        return PageResponse{200,
                            {{"Access-Control-Allow-Origin", std::string(origin)},
                             {"Content-Type", std::string(page->media_type)}},
                            std::move(page->body)};
    }
    // Reached only when all four keys failed, the index page among them.
    return PageResponse{
        500,
        {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(origin)}},
        std::get<AssetNotFound>(resolution).message()};
}

}  // namespace tansy
