// The font service's addresses and the font requests: arbitrary addresses, and the service's own
// addresses in spellings made up from the input (letter case, percent escapes, fullwidth and
// other compatibility forms, ideographic full stops, ignorable characters, trailing dots, the
// default port, runs of slashes), through the core's font-address rule and the answers to font
// requests. Checked on every input: an address is taken exactly when its host is one of the
// service's, as worked out here with ICU's NFKC_Casefold (the folding IDNA builds on) rather than
// the program's own tables; every spelling of a service address is taken, for its host; a taken
// address and its stand-in get the same answer, which is the program's style sheet exactly for
// the first host's /css2 and /css and 404 for the rest; and the font folder answers only its
// stored faces. No crash, leak or undefined behaviour.
#include "font_requests.hpp"
#include "fuzz_common.hpp"
#include "text.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using tansy::fuzz::broken;

constexpr std::string_view kOrigin = "tansy://localhost";

const tansy::FontStore& fonts() {
    static const tansy::FontStore store = tansy::FontStore::embedded();
    return store;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ci(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

// The host the network would look up, by ICU: percent-decoded, folded with NFKC_Casefold, the
// ideographic full stops as dots, trailing dots dropped. Nothing when it is not UTF-8.
std::optional<std::string> folded_host(std::string_view host) {
    std::string decoded;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const auto hex = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        if (host[i] == '%' && i + 2 < host.size() && hex(host[i + 1]) >= 0 &&
            hex(host[i + 2]) >= 0) {
            decoded += static_cast<char>(hex(host[i + 1]) * 16 + hex(host[i + 2]));
            i += 2;
        } else {
            decoded += host[i];
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* folding = icu::Normalizer2::getNFKCCasefoldInstance(status);
    if (U_FAILURE(status)) broken("ICU has no NFKC_Casefold", host);
    // ICU turns ill-formed UTF-8 into U+FFFD silently; the rule takes no such host at all.
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(decoded);
    std::string back;
    text.toUTF8String(back);
    if (back != decoded) return std::nullopt;
    icu::UnicodeString result = folding->normalize(text, status);
    if (U_FAILURE(status)) return std::nullopt;
    result.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x3002)), ".");
    std::string folded;
    result.toUTF8String(folded);
    while (!folded.empty() && folded.back() == '.') folded.pop_back();
    return folded;
}

// Which of the service's hosts `url` names as the rule reads addresses (see font_addresses.hpp):
// tabs and newlines dropped, spaces and controls at the ends cut, http or https, any run of
// slashes and backslashes, no user, no port but the scheme's own.
std::optional<std::string_view> service_host(std::string_view url) {
    std::string text;
    for (const char c : url) {
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    }
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    const std::size_t first =
        std::min(static_cast<std::size_t>(std::ranges::find_if_not(text, blank) - text.begin()),
                 text.size());
    text.erase(0, first);
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string_view scheme = std::string_view(text).substr(0, colon);
    const bool https = equal_ci(scheme, "https");
    if (!https && !equal_ci(scheme, "http")) return std::nullopt;
    std::size_t at = colon + 1;
    while (at < text.size() && (text[at] == '/' || text[at] == '\\')) ++at;
    std::string_view authority = std::string_view(text).substr(at);
    authority = authority.substr(0, authority.find_first_of("/\\?#"));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    if (const std::size_t port_at = authority.rfind(':'); port_at != std::string_view::npos) {
        std::string_view port = authority.substr(port_at + 1);
        if (port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
        if (!port.empty() && port != (https ? "443" : "80")) return std::nullopt;
        authority = authority.substr(0, port_at);
    }
    const std::optional<std::string> host = folded_host(authority);
    if (!host) return std::nullopt;
    for (const std::string_view known : tansy::kFontServiceHosts) {
        if (*host == known) return known;
    }
    return std::nullopt;
}

// The path of a service address as a request takes it: up to its query or fragment, backslashes
// as slashes.
std::string path_of(std::string_view rest) {
    std::string path(rest.substr(0, rest.find_first_of("?#")));
    std::ranges::replace(path, '\\', '/');
    return path;
}

void check_taken(std::string_view url, std::string_view host, std::string_view input) {
    const std::optional<tansy::FontServiceAddress> address = tansy::font_service_address(url);
    if (!address) broken("a service address is not taken", input);
    if (address->host != host) broken("a service address is taken for another host", input);
    const std::optional<tansy::PageResponse> direct =
        tansy::serve_font_request(fonts(), url, kOrigin);
    const std::string stand_in = tansy::font_service_stand_in(url, kOrigin);
    if (!stand_in.starts_with(std::string(kOrigin) + std::string(tansy::kFontServiceStandIns) +
                              std::string(host))) {
        broken("a stand-in does not name the service's host", input);
    }
    const std::optional<tansy::PageResponse> stood_in =
        tansy::serve_font_request(fonts(), stand_in, kOrigin);
    if (!direct || !stood_in) broken("a service address or its stand-in gets no answer", input);
    const std::string path = path_of(address->rest);
    const bool sheet = host == tansy::kFontServiceHosts[0] && (path == "/css2" || path == "/css");
    if (direct->status != (sheet ? 200 : 404))
        broken("a service address gets a wrong answer", input);
    // A 404 names the address asked for, which differs; the style sheet is the same.
    if (stood_in->status != direct->status ||
        (direct->status == 200 && stood_in->body != direct->body)) {
        broken("a stand-in is answered otherwise than its address", input);
    }
}

// One of the service's addresses in a spelling made up from `data`, up to its path.
std::string spelt(FuzzedDataProvider& data, std::string_view host) {
    const bool https = data.ConsumeBool();
    std::string url = https ? data.PickValueInArray({"https:", "HTTPS:", "hTTps:"})
                            : data.PickValueInArray({"http:", "HTTP:", "Http:"});
    for (int slashes = data.ConsumeIntegralInRange(0, 3); slashes > 0; --slashes) {
        url += data.ConsumeBool() ? '/' : '\\';
    }
    if (data.ConsumeBool()) url.insert(0, data.ConsumeBool() ? " " : "\t");
    for (const char c : host) {
        switch (data.ConsumeIntegralInRange(0, 7)) {
            case 0:
                url += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
                break;
            case 1: {
                static constexpr char kHex[] = "0123456789ABCDEF";
                const auto b = static_cast<unsigned char>(c);
                url += '%';
                url += data.ConsumeBool() ? kHex[b >> 4] : lower(kHex[b >> 4]);
                url += data.ConsumeBool() ? kHex[b & 15] : lower(kHex[b & 15]);
                break;
            }
            case 2: {
                // The fullwidth form, or another compatibility form of the same character.
                icu::UnicodeString form;
                if (c == '.') {
                    form = icu::UnicodeString(
                        static_cast<UChar32>(data.PickValueInArray({0x3002, 0xFF0E, 0xFF61})));
                } else if (c >= 'a' && c <= 'z') {
                    const UChar32 forms[] = {0xFF41 + (c - 'a'), 0xFF21 + (c - 'a'),
                                             0x1D41A + (c - 'a'), 0x24D0 + (c - 'a'),
                                             0x1D5BA + (c - 'a')};
                    form = icu::UnicodeString(data.PickValueInArray(forms));
                } else {
                    form = icu::UnicodeString(static_cast<UChar32>(c));
                }
                std::string bytes;
                form.toUTF8String(bytes);
                url += bytes;
                break;
            }
            case 3:
                // An ignorable character before it: a soft hyphen, a zero-width space, a
                // variation selector, a tag.
                url +=
                    data.PickValueInArray({"\u00AD", "\u200B", "\uFE0F", "\U000E0041", "\u034F"});
                url += c;
                break;
            default:
                url += c;
                break;
        }
    }
    for (int dots = data.ConsumeIntegralInRange(0, 2); dots > 0; --dots) url += '.';
    if (data.ConsumeBool()) {
        url += https ? data.PickValueInArray({":", ":443", ":0443"})
                     : data.PickValueInArray({":", ":80", ":080"});
    }
    return url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    FuzzedDataProvider data(bytes, size);
    switch (data.ConsumeIntegralInRange(0, 3)) {
        case 0: {
            // Any address: taken exactly when it names one of the service's hosts.
            const std::string url = data.ConsumeRemainingBytesAsString();
            const std::optional<std::string_view> host = service_host(url);
            if (!host) {
                if (tansy::is_font_service_address(url)) {
                    broken("an address of another host is taken", input);
                }
                if (tansy::font_service_stand_in(url, kOrigin) != url) {
                    broken("an address of another host gets a stand-in", input);
                }
                break;
            }
            check_taken(url, *host, input);
            break;
        }
        case 1: {
            // A service address in some spelling: always taken, for its host.
            const std::string_view host = data.PickValueInArray(tansy::kFontServiceHosts);
            std::string url = spelt(data, host);
            if (data.remaining_bytes() > 0) {
                url += data.PickValueInArray({'/', '\\', '?', '#'});
                url += data.ConsumeRemainingBytesAsString();
            }
            // The spelling is one by ICU's folding too, or this harness would be wrong.
            if (service_host(url) != host) broken("a spelling made here names another host", input);
            check_taken(url, host, input);
            break;
        }
        case 2: {
            // The font folder holds the stored faces and nothing else.
            const std::string file = data.ConsumeRemainingBytesAsString();
            const std::string url = std::string(kOrigin) + "/.fonts/" + file;
            const std::optional<tansy::PageResponse> answer =
                tansy::serve_font_request(fonts(), url, kOrigin);
            if (!answer) broken("an address of the font folder gets no answer", input);
            const std::string_view name =
                std::string_view(file).substr(0, file.find_first_of("?#"));
            const bool stored = fonts().find(name) != nullptr;
            if (answer->status != (stored ? 200 : 404)) {
                broken("the font folder answers what it does not hold", input);
            }
            break;
        }
        default: {
            // A stand-in address of any host: answered as that host's address, or 404.
            const std::string rest = data.ConsumeRemainingBytesAsString();
            const std::string url =
                std::string(kOrigin) + std::string(tansy::kFontServiceStandIns) + rest;
            const std::optional<tansy::PageResponse> answer =
                tansy::serve_font_request(fonts(), url, kOrigin);
            if (!answer) broken("a stand-in address gets no answer", input);
            const std::optional<tansy::PageResponse> service =
                tansy::serve_font_request(fonts(), "https://" + rest, kOrigin);
            const int expected = service_host("https://" + rest) && service ? service->status : 404;
            if (answer->status != expected) broken("a stand-in address gets a wrong answer", input);
            break;
        }
    }
    return 0;
}
