// The page's fonts on Windows: the page's requests for the web-font service's style sheet and for
// the font files it names, made as the engine makes them, reach the host and never the network.
#include "environment_options.hpp"
#include "host_harness.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace tansy::win32::testing {
namespace {

constexpr std::wstring_view kOrigin = L"http://tansy.localhost";

std::string page_file() {
    // Wine reaches the build machine's files through drive Z:.
    std::string path = TANSY_PAGE_FILE;
    if (path.starts_with('/')) path = "Z:" + path;
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The addresses a style sheet's text names with @import url(...) or url(...), in order.
std::vector<std::string> named_addresses(const std::string& sheet, const std::regex& pattern) {
    std::vector<std::string> found;
    for (auto m = std::sregex_iterator(sheet.begin(), sheet.end(), pattern);
         m != std::sregex_iterator(); ++m) {
        found.push_back((*m)[1]);
    }
    return found;
}

TEST(FontRequests, ThePagesFontRequestsAreAnsweredByTheProgram) {
    const std::string page = page_file();
    const std::vector<std::string> imports =
        named_addresses(page, std::regex(R"(@import url\('([^']*)'\))"));
    ASSERT_EQ(imports.size(), 1u);
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(
                  state,
                  [&](HWND, HWND, Events& events) {
                      // The page, the style sheet it imports, then every font file that one names.
                      ASSERT_TRUE(events.request(std::wstring(kOrigin) + L"/index.html"));
                      const std::optional<Response> sheet = events.request(widen(imports.front()));
                      ASSERT_TRUE(sheet);
                      EXPECT_EQ(sheet->status, 200);
                      EXPECT_NE(sheet->headers.find(L"Content-Type: text/css"), std::wstring::npos);
                      const std::vector<std::string> fonts =
                          named_addresses(sheet->body, std::regex(R"(url\(([^)]*)\))"));
                      EXPECT_EQ(fonts.size(), 4u);
                      for (const std::string& font : fonts) {
                          const std::optional<Response> file = events.request(widen(font));
                          ASSERT_TRUE(file) << font;
                          EXPECT_EQ(file->status, 200) << font;
                          EXPECT_EQ(file->reason, L"OK");
                          EXPECT_NE(file->headers.find(L"Content-Type: font/woff2"),
                                    std::wstring::npos);
                          EXPECT_TRUE(file->body.starts_with("wOF2")) << font;
                      }
                  }),
              0);
    // Nothing went to the network, and after the import every request was the program's own.
    ASSERT_GE(state->requests.size(), 6u);
    for (std::size_t i = 0; i < state->requests.size(); ++i) {
        const PageRequestSeen& seen = state->requests[i];
        EXPECT_FALSE(seen.to_network) << narrow(seen.uri);
        if (i != 1) {
            EXPECT_TRUE(seen.uri.starts_with(std::wstring(kOrigin) + L"/")) << narrow(seen.uri);
        }
    }
}

TEST(FontRequests, UnknownFontAddressesGetNotFoundAndNeverTheNetwork) {
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(state,
                              [&](HWND, HWND, Events& events) {
                                  for (const wchar_t* uri :
                                       {L"https://fonts.gstatic.com/s/jua/v16/abc.woff2",
                                        L"http://fonts.gstatic.com/s/jua/v16/abc.woff2",
                                        L"https://fonts.googleapis.com/icon?family=Any",
                                        L"http://tansy.localhost/.fonts/jua-900.woff2"}) {
                                      const std::optional<Response> answer = events.request(uri);
                                      ASSERT_TRUE(answer) << narrow(uri);
                                      EXPECT_EQ(answer->status, 404) << narrow(uri);
                                      EXPECT_EQ(answer->reason, L"Not Found");
                                  }
                                  // Any other host is no business of the program's: the engine
                                  // fetches it as ever, which the double records.
                                  EXPECT_FALSE(events.request(L"https://example.com/font.woff2"));
                              }),
              0);
    ASSERT_EQ(state->requests.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(state->requests[i].to_network);
    EXPECT_TRUE(state->requests[4].to_network);
}

// The engine hands over addresses in their canonical form, which keeps a host's trailing dot: the
// service's hosts written as absolute names are the same hosts, and are answered the same.
TEST(FontRequests, TheServicesHostsWithATrailingDotAreAnsweredToo) {
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(
        run_with_double(
            state,
            [&](HWND, HWND, Events& events) {
                const std::optional<Response> sheet =
                    events.request(L"https://fonts.googleapis.com./css2?family=Jua");
                ASSERT_TRUE(sheet);
                EXPECT_EQ(sheet->status, 200);
                EXPECT_NE(sheet->body.find("@font-face"), std::string::npos);
                for (const wchar_t* uri : {L"http://fonts.googleapis.com./icon",
                                           L"https://fonts.gstatic.com./s/jua/v16/abc.woff2"}) {
                    const std::optional<Response> answer = events.request(uri);
                    ASSERT_TRUE(answer) << narrow(uri);
                    EXPECT_EQ(answer->status, 404) << narrow(uri);
                }
                // A host that only begins like the service's is another one.
                EXPECT_FALSE(events.request(L"https://fonts.googleapis.com.example/css2"));
            }),
        0);
    ASSERT_EQ(state->requests.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(state->requests[i].to_network);
    EXPECT_TRUE(state->requests[3].to_network);
}

}  // namespace
}  // namespace tansy::win32::testing
