// Arbitrary URL texts through serve_page_request with the real embedded store, and so through
// resolve_page, percent-decoding and lossy UTF-8. Every URL must get the whole page with status
// 200 and exactly two headers, typed by the rule below, which is worked out here apart from the
// handler's own helpers.
#include "fuzz_common.hpp"
#include "page_serving.hpp"
#include "text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using tansy::fuzz::broken;

constexpr std::string_view kOrigin = "tansy://localhost";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" with two hex digits is a byte; anything else stays as it is.
std::string plain_percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
            hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The path the handler should type the page by, percent-decoded. It skips the lossy UTF-8 step:
// that step never touches an ASCII byte, and only whether the end reads ".svg" matters here.
std::string decoded_request_path(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    if (!url.starts_with(kOrigin)) return {};
    std::string_view path = url.substr(kOrigin.size());
    if (path.ends_with('/')) path.remove_suffix(1);
    return plain_percent_decode(path);
}

bool ends_with_svg(std::string_view path) {
    if (path.size() < 4) return false;
    std::string tail(path.substr(path.size() - 4));
    for (char& c : tail) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return tail == ".svg";
}

// Well-formed UTF-8 checked one byte at a time, the plain way, against the helper's word-at-a-time
// scan.
bool plain_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t need = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b == 0xE0) {
            need = 2, lo = 0xA0;
        } else if (b == 0xED) {
            need = 2, hi = 0x9F;
        } else if (b >= 0xE1 && b <= 0xEF) {
            need = 2;
        } else if (b == 0xF0) {
            need = 3, lo = 0x90;
        } else if (b == 0xF4) {
            need = 3, hi = 0x8F;
        } else if (b >= 0xF1 && b <= 0xF3) {
            need = 3;
        } else {
            return false;
        }
        if (i + need >= s.size()) return false;
        for (std::size_t k = 1; k <= need; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
        }
        i += need + 1;
    }
    return true;
}

void check_text_helpers(std::string_view input) {
    const std::string decoded = tansy::percent_decode(input);
    if (decoded != plain_percent_decode(input)) broken("percent_decode disagrees", input);
    const bool valid = plain_valid_utf8(decoded);
    if (tansy::is_valid_utf8(decoded) != valid) broken("is_valid_utf8 disagrees", input);
    const std::string lossy = tansy::utf8_lossy(decoded);
    if (valid && lossy != decoded) broken("utf8_lossy changed valid UTF-8", input);
    if (!valid && lossy == decoded) broken("utf8_lossy kept invalid UTF-8", input);
    if (!plain_valid_utf8(lossy)) broken("utf8_lossy gave invalid UTF-8", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    check_text_helpers(url);

    static const tansy::PageStore store = tansy::PageStore::embedded();
    const tansy::PageResponse response = serve_page_request(store, {.url = url}, kOrigin);
    // The store is intact, so the last of the keys tried always answers.
    if (response.status != 200) broken("status is not 200", url);
    if (response.headers.size() != 2) broken("not exactly two headers", url);
    if (response.headers[0].name != "Access-Control-Allow-Origin" ||
        response.headers[0].value != kOrigin) {
        broken("first header is not the origin", url);
    }
    const std::string_view media_type =
        ends_with_svg(decoded_request_path(url)) ? "image/svg+xml" : "text/html";
    if (response.headers[1].name != "Content-Type" || response.headers[1].value != media_type) {
        broken("Content-Type is not the expected media type", url);
    }
    if (response.body != tansy::fuzz::page_file()) broken("body is not the page", url);
    return 0;
}
