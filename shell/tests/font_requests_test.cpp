/*
 * Checks how web font addresses are answered from the embedded FontStore instead of the network.
 * An address goes to serve_font_request, which returns an empty optional for one that is no font
 * address, and a response with status 200 or 404 for the rest. font_service_stand_in rewrites a
 * service address into one on the program's origin, and the same function must then answer that
 * with the same status. serve_request sits on top and turns to the PageStore for the page's own
 * addresses. The tests share only constants, so they can run in any order.
 */
#include "font_requests.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace tansy {
namespace {

// Has no slash at its end: the tests append paths that begin with one, and compare it whole with
// the Access-Control-Allow-Origin header.
constexpr std::string_view kOrigin = "tansy://localhost";
// The address the page's style sheet imports, as it stands in the page.
constexpr std::string_view kImport =
    "https://fonts.googleapis.com/"
    "css2?family=Jua&family=Nanum+Gothic:wght@400;700;800&display=swap";

// Returns the first header whose name matches exactly, case included. A missing header gives an
// empty string, so it fails a comparison with a non-empty value without a check of its own.
std::string header(const PageResponse& response, std::string_view name) {
    for (const HttpHeader& h : response.headers) {
        if (h.name == name) return h.value;
    }
    return {};
}

// Binary mode keeps the font bytes as they are on disk. A file that cannot be opened reads as
// empty, so a wrong path shows up as a failed comparison in the caller, not as an exception.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FontRequests, ThePagesImportIsTheAddressTheRuleAnswers) {
    // Should the page's import change, the program would no longer answer it.
    EXPECT_NE(read_file(TANSY_PAGE_FILE).find("@import url('" + std::string(kImport) + "')"),
              std::string::npos);
}

TEST(FontRequests, TheStyleSheetNamesEveryStoredFaceOnTheProgramsOrigin) {
    const FontStore fonts = FontStore::embedded();
    // Two origins show that the addresses in the sheet are built from the origin passed in, not
    // from a fixed one.
    for (const std::string_view origin : {kOrigin, std::string_view("http://tansy.localhost")}) {
        const std::optional<PageResponse> sheet = serve_font_request(fonts, kImport, origin);
        // A fatal check, because the lines below dereference the optional.
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->status, 200);
        EXPECT_EQ(header(*sheet, "Content-Type"), "text/css; charset=utf-8");

        // Every url() in it is a face the program answers, on its own origin.
        const std::regex url_pattern(R"(url\(([^)]*)\))");
        // Counted apart from the checks in the loop, which would pass without a word on a sheet
        // that has no url() at all.
        std::size_t urls = 0;
        // The iterator refers into the sheet's body and the pattern, so both have to outlive the
        // loop. A default-made iterator marks the end.
        for (auto m = std::sregex_iterator(sheet->body.begin(), sheet->body.end(), url_pattern);
             m != std::sregex_iterator(); ++m, ++urls) {
            // Group 1 is all between the brackets. The sheet has to write its addresses without
            // quotes, or the quote would become part of the address and the prefix check would
            // fail.
            const std::string url = (*m)[1];
            EXPECT_TRUE(url.starts_with(std::string(origin) + "/.fonts/")) << url;
            const std::optional<PageResponse> face = serve_font_request(fonts, url, origin);
            ASSERT_TRUE(face) << url;
            EXPECT_EQ(face->status, 200) << url;
            EXPECT_EQ(header(*face, "Content-Type"), "font/woff2");
            // A WOFF2 file begins with these four bytes, so this tells font data from an error
            // text sent with status 200.
            EXPECT_TRUE(face->body.starts_with("wOF2")) << url;
        }
        EXPECT_EQ(urls, fonts.faces().size());
        for (const char* family : {"font-family: 'Jua'", "font-family: 'Nanum Gothic'"}) {
            EXPECT_NE(sheet->body.find(family), std::string::npos) << family;
        }
        for (const char* weight : {"400", "700", "800"}) {
            EXPECT_NE(sheet->body.find(std::string("font-weight: ") + weight), std::string::npos);
        }
    }
}

TEST(FontRequests, TheStoredFacesAreTheCommittedFiles) {
    const FontStore fonts = FontStore::embedded();
    // Four is what kImport asks for: Jua once, and Nanum Gothic in 400, 700 and 800.
    ASSERT_EQ(fonts.faces().size(), 4u);
    // Only the folder of this path is used; each face's file name is looked up in it.
    const std::filesystem::path folder = std::filesystem::path(TANSY_FONTS_FILE).parent_path();
    for (const FontFace& face : fonts.faces()) {
        const std::string file = read_file(folder / face.file);
        EXPECT_EQ(std::string(face.bytes.begin(), face.bytes.end()), file) << face.file;
    }
}

TEST(FontRequests, EachAddressGetsItsAnswer) {
    const FontStore fonts = FontStore::embedded();
    const struct {
        std::string_view url;
        int status;  // 0: not a font address
    } cases[] = {
        // The service's style sheet, whatever it is asked for, in either scheme and any case.
        {"https://fonts.googleapis.com/css2?family=Roboto", 200},
        {"https://fonts.googleapis.com/css?family=Jua", 200},
        {"HTTPS://Fonts.GoogleAPIs.com/css2", 200},
        {"http://fonts.googleapis.com/css2?family=Jua#x", 200},
        // The service's hosts in every other spelling that names them.
        {"https://fonts.googleapis.com./css2", 200},
        {"https://fonts.googleapis.com../css2", 200},
        {"https://fonts.googleapis.com:443/css2", 200},
        {"http://fonts.googleapis.com:0080/css2", 200},
        {"https://fonts.googleapis.com:/css2", 200},
        {"https://fonts%2Egoogleapis%2ecom/css2", 200},
        {"https://%66onts.googleapis.com%2E/css2", 200},
        {"https://\uFF46\uFF4F\uFF4E\uFF54\uFF53.googleapis.com/css2", 200},  // fullwidth
        {"https://fonts\u3002googleapis\uFF0Ecom\uFF61/css2", 200},           // other full stops
        {"https://fon\u00ADts.google\u200Bapis.com/css2", 200},               // ignorable
        {"https://\U0001D41Fonts.googleapis.com/css2", 200},                  // mathematical f
        {"https://fonts.g\uFB06atic.com/s/x.woff2", 404},                     // ligature st
        {"https://fonts.googleapis.com\\css2", 200},
        {"https:fonts.googleapis.com/css2", 200},
        {"https:\\\\fonts.googleapis.com/css2", 200},
        {" https://fonts.goog\tleapis.com/c\nss2 ", 200},
        // Everything else of the service: not found, never passed on.
        {"https://fonts.gstatic.com/s/jua/v1/abc.woff2", 404},
        {"https://fonts.gstatic.com/css2", 404},
        {"https://fonts.googleapis.com/", 404},
        {"https://fonts.googleapis.com", 404},
        {"https://fonts.googleapis.com/css2/x", 404},
        {"https://fonts.googleapis.com/icon?family=Material+Icons", 404},
        // The stand-ins on the program's origin follow the same rule.
        {"tansy://localhost/.font-service/fonts.googleapis.com/css2?family=Jua", 200},
        {"tansy://localhost/.font-service/fonts.gstatic.com/s/jua.woff2", 404},
        {"tansy://localhost/.font-service/example.com/css2", 404},
        {"tansy://localhost/.font-service/", 404},
        // The font folder holds the stored faces and nothing else.
        {"tansy://localhost/.fonts/jua-400.woff2", 200},
        {"tansy://localhost/.fonts/nanum-gothic-800.woff2?v=1", 200},
        {"tansy://localhost/.fonts/jua-500.woff2", 404},
        {"tansy://localhost/.fonts/", 404},
        {"tansy://localhost/.fonts/../index.html", 404},
        {"tansy://localhost/.fonts/JUA-400.WOFF2", 404},
        // Other addresses are not font addresses: the page's own, and other hosts that only
        // look like the service's.
        {"tansy://localhost/index.html", 0},
        {"tansy://localhost/fonts/jua-400.woff2", 0},
        {"tansy://localhost.fonts/jua-400.woff2", 0},
        {"https://fonts.googleapis.com.example/css2", 0},
        {"https://.fonts.googleapis.com/css2", 0},
        {"https://fonts.googleapis.co/css2", 0},
        {"https://fonts.googleapis.com%2Fcss2", 0},
        {"https://fonts.googleapis.com%FF/css2", 0},
        {"https://fonts.googleapis.com\u00E9/css2", 0},
        {"https://fonts.googleapis.com@example.com/css2", 0},
        // Not the service as the page asks for it: with a user, or on another port.
        {"https://user@fonts.googleapis.com/css2", 0},
        {"https://fonts.googleapis.com:8443/css2", 0},
        {"https://fonts.googleapis.com:0/css2", 0},
        {"https://fonts.googleapis.com:x/css2", 0},
        {"https://example.com/fonts.googleapis.com/css2", 0},
        {"ftp://fonts.googleapis.com/css2", 0},
        {"fonts.googleapis.com/css2", 0},
    };
    for (const auto& c : cases) {
        const std::optional<PageResponse> response = serve_font_request(fonts, c.url, kOrigin);
        // An empty optional is turned into 0, the table's mark for an address left to others.
        EXPECT_EQ(response ? response->status : 0, c.status) << c.url;
        if (response) {
            // Web engines load fonts under the cross-origin rules, so an answer needs this header
            // to be usable by the page. It is expected on a 404 as well.
            EXPECT_EQ(header(*response, "Access-Control-Allow-Origin"), kOrigin);
        }
        const bool service = c.status != 0 && !c.url.starts_with("tansy:");
        EXPECT_EQ(is_font_service_address(c.url), service) << c.url;
        // Whatever the spelling, the stand-in names the host as the service knows it.
        if (service) {
            const std::string stand_in = font_service_stand_in(c.url, kOrigin);
            // The prefix stops at fonts.g because that is what the two hosts, fonts.googleapis.com
            // and fonts.gstatic.com, have in common.
            EXPECT_TRUE(stand_in.starts_with("tansy://localhost/.font-service/fonts.g")) << c.url;
            // The round trip must keep the status, so a 404 may not become a 200 by being
            // rewritten, nor the reverse.
            const std::optional<PageResponse> stood_in =
                serve_font_request(fonts, stand_in, kOrigin);
            EXPECT_EQ(stood_in ? stood_in->status : 0, c.status) << stand_in;
        }
    }
}

// The canonical form has percent escapes decoded, compatibility letters and other full stops
// folded to ASCII, ignorable characters dropped, letters in lower case and full stops at the end
// removed. Look-alikes from another script are kept, so they never equal the service's host.
TEST(FontRequests, HostsAreComparedInTheFormTheNetworkTakes) {
    const struct {
        std::string_view host;
        // std::nullopt means that the host has no valid form: %C3 decodes to the first byte of a
        // two-byte UTF-8 sequence with nothing after it. An empty host is valid and stays empty,
        // and the comparison tells the two apart.
        std::optional<std::string> canonical;
    } cases[] = {
        {"fonts.googleapis.com", "fonts.googleapis.com"},
        {"Fonts.GoogleAPIs.COM.", "fonts.googleapis.com"},
        {"fonts.googleapis.com...", "fonts.googleapis.com"},
        {"fonts%2Egoogleapis.com", "fonts.googleapis.com"},
        {"\uFF26onts\u3002gstatic\uFF61com", "fonts.gstatic.com"},
        {"\u24D5onts.gstatic.com\uFE0F", "fonts.gstatic.com"},
        {"fonts\u3164.gstatic.com", "fonts.gstatic.com"},
        {"\u0455onts.gstatic.com", "\u0455onts.gstatic.com"},  // a Cyrillic letter stays one
        {"fonts.gstatic.com%C3", std::nullopt},
        {"", ""},
        {"...", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonical_host(c.host), c.canonical) << c.host;
    }
}

TEST(FontRequests, StandInsCarryTheServiceAddress) {
    // The scheme is dropped, the host becomes a path segment after /.font-service/, and path and
    // query follow unchanged.
    EXPECT_EQ(font_service_stand_in(kImport, kOrigin),
              "tansy://localhost/.font-service/fonts.googleapis.com/css2?family=Jua&family=Nanum+"
              "Gothic:wght@400;700;800&display=swap");
    // Without a path or query, no slash is added after the host.
    EXPECT_EQ(font_service_stand_in("https://Fonts.GStatic.com", kOrigin),
              "tansy://localhost/.font-service/fonts.gstatic.com");
    // A query straight after the host gets a slash before it, so that the host stays a segment of
    // its own.
    EXPECT_EQ(font_service_stand_in("https://fonts.gstatic.com?x", kOrigin),
              "tansy://localhost/.font-service/fonts.gstatic.com/?x");
    // Backslashes become slashes in the path only; the one in the query is data and stays.
    EXPECT_EQ(font_service_stand_in("https://fonts.gstatic.com./s\\x.woff2?a\\b", kOrigin),
              "tansy://localhost/.font-service/fonts.gstatic.com/s/x.woff2?a\\b");
    // Other addresses are left as they are.
    EXPECT_EQ(font_service_stand_in("https://example.com/a", kOrigin), "https://example.com/a");
    // A stand-in is answered as the address it stands for.
    const FontStore fonts = FontStore::embedded();
    // One address that is found and one that is not, so both kinds of answer are compared.
    for (const std::string_view url :
         {kImport, std::string_view("https://fonts.gstatic.com/s/x.woff2")}) {
        const auto direct = serve_font_request(fonts, url, kOrigin);
        const auto stood_in =
            serve_font_request(fonts, font_service_stand_in(url, kOrigin), kOrigin);
        ASSERT_TRUE(direct && stood_in);
        EXPECT_EQ(direct->status, stood_in->status) << url;
        // Bodies are compared on success only; what a 404 carries is left open.
        if (direct->status == 200) {
            EXPECT_EQ(direct->body, stood_in->body);
        }
    }
}

TEST(FontRequests, OtherRequestsGoToThePage) {
    const PageStore pages = PageStore::embedded();
    const FontStore fonts = FontStore::embedded();
    const PageResponse page = serve_request(pages, fonts, {.url = "tansy://localhost/"}, kOrigin);
    EXPECT_EQ(page.status, 200);
    // The bare root address has to give the same bytes as /index.html.
    EXPECT_EQ(page.body, *pages.fetch("/index.html"));
    // A font address that the rule does not know is not the page either.
    EXPECT_EQ(
        serve_request(pages, fonts, {.url = "tansy://localhost/.fonts/x.woff2"}, kOrigin).status,
        404);
}

}  // namespace
}  // namespace tansy
