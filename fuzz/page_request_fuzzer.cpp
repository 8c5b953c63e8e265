// Arbitrary URL texts through serve_page_request with the real embedded store, and so through
// resolve_page, percent-decoding and lossy UTF-8. Every URL must get the whole page with status
// 200 and exactly two headers, typed by the rule below, which is worked out here apart from the
// handler's own helpers.
#include "fuzz_common.hpp"
#include "page_serving.hpp"
#include "text.hpp"

#include <algorithm>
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

// Well-formed UTF-8 by the standard's table of byte ranges, read one sequence at a time, to hold
// against the helper's word-at-a-time scan.
bool plain_valid_utf8(std::string_view s) {
    struct Form {
        unsigned char first_lo, first_hi, second_lo, second_hi;
        std::size_t length;
    };
    static constexpr Form forms[] = {
        {0x00, 0x7F, 0x00, 0x00, 1}, {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
        {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
        {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    std::size_t i = 0;
    while (i < s.size()) {
        const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
        const Form* form = std::ranges::find_if(
            forms, [&](const Form& f) { return at(0) >= f.first_lo && at(0) <= f.first_hi; });
        if (form == std::ranges::end(forms) || i + form->length > s.size()) return false;
        if (form->length > 1 && (at(1) < form->second_lo || at(1) > form->second_hi)) return false;
        for (std::size_t k = 2; k < form->length; ++k) {
            if (at(k) < 0x80 || at(k) > 0xBF) return false;
        }
        i += form->length;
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
