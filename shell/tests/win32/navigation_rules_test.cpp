// The web view stays on the program's own page: the real window cancels, through the engine's
// navigation events, every navigation of the main frame or of a frame that leaves the program's
// origin, and lets its own pages load.
#include "environment_options.hpp"
#include "host_harness.hpp"

#include <gtest/gtest.h>

namespace tansy::win32::testing {
namespace {

TEST(NavigationRules, NavigationsAwayFromTheProgramsOriginAreCancelledInEveryFrame) {
    const auto state = std::make_shared<EngineState>();
    const struct {
        const wchar_t* uri;
        bool goes_ahead;
    } cases[] = {
        {L"http://tansy.localhost/index.html", true},
        {L"http://tansy.localhost/", true},
        {L"https://example.org/", false},
        {L"http://127.0.0.1:8000/page.html", false},
        {L"http://tansy.localhost.example.org/index.html", false},
        {L"http://tansy.localhost:8080/index.html", false},
        {L"https://tansy.localhost/index.html", false},
        {L"file:///C:/Users/u/Documents/Key.sav", false},
        {L"data:text/html,<p>elsewhere", false},
        {L"about:blank", false},
        {L"not an address", false},
        {L"", false},
    };
    EXPECT_EQ(
        run_with_double(state,
                        [&](HWND, HWND, Events& events) {
                            for (const auto& c : cases) {
                                EXPECT_EQ(events.navigation_starting(c.uri), !c.goes_ahead)
                                    << narrow(c.uri);
                                EXPECT_EQ(events.frame_navigation_starting(c.uri), !c.goes_ahead)
                                    << narrow(c.uri);
                            }
                        }),
        0);
}

}  // namespace
}  // namespace tansy::win32::testing
