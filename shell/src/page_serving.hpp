// Answers the web view's requests on the program's own origin from the page store.
#pragma once

#include "page_store.hpp"

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tansy {

struct HttpHeader {
    std::string name;
    std::string value;
    bool operator==(const HttpHeader&) const = default;
};

struct PageRequest {
    std::string_view url;
    std::string_view method = "GET";
    std::span<const HttpHeader> headers = {};
    std::span<const std::uint8_t> body = {};
};

struct PageResponse {
    int status = 0;
    std::vector<HttpHeader> headers;
    std::string body;
};

struct ResolvedPage {
    std::string body;
    std::string_view media_type;
};

struct AssetNotFound {
    std::string path;
    std::string message() const { return "asset not found: " + path; }
};

using PageResolution = std::variant<ResolvedPage, AssetNotFound>;

// The store key a request path names: "/" in front, "\" read as "/", empty and "." components
// dropped, no trailing "/".
std::string page_key(std::string_view path);

// Every path yields the stored page unless its stream cannot be decoded; the media type follows
// the requested path, not the key that answered.
PageResolution resolve_page(const PageStore& store, std::string_view path);

std::string_view page_media_type(std::string_view body, std::string_view path);

// Method, headers and body are not looked at: every request for a URL gets the same answer.
// `origin` is the origin this handler answers for, e.g. "tansy://localhost" (no trailing "/").
PageResponse serve_page_request(const PageStore& store, const PageRequest& request,
                                std::string_view origin);

}  // namespace tansy
