// The main window and the keyboard: how the program's starter asked the window to show, where the
// keyboard focus goes when the window is back, and the web view hidden from the engine while the
// window is minimized. The engine's double moves the focus as MoveFocus is documented to, with no
// refusal of its own: the host asks only when the window can take the focus.
#include "downloads_folder.hpp"
#include "engine_downloads.hpp"
#include "host_harness.hpp"
#include "page_saves.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tansy::win32::testing {
namespace {

void settle() {
    pump_until([] { return false; }, 300);
}

// A shortcut set to start minimized starts the program with SW_SHOWMINNOACTIVE: the user goes on
// in the program at the front, which keeps the foreground and the keyboard. So for every show
// command that does not activate. Once the user brings the window up, the page has the keyboard.
TEST(WindowFocus, AStartThatDoesNotActivateLeavesTheForegroundAlone) {
    const struct {
        const char* name;
        int show_command;
        bool minimized;
    } cases[] = {
        {"SW_SHOWMINNOACTIVE", SW_SHOWMINNOACTIVE, true},
        {"SW_MINIMIZE", SW_MINIMIZE, true},
        {"SW_SHOWNOACTIVATE", SW_SHOWNOACTIVATE, false},
        {"SW_SHOWNA", SW_SHOWNA, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const TestWindow user_at({400, 300, 700, 500});
        ASSERT_EQ(GetForegroundWindow(), user_at.handle());
        const auto state = std::make_shared<EngineState>();
        EXPECT_EQ(run_with_double(
                      state,
                      [&](HWND main, HWND, Events&) {
                          settle();
                          EXPECT_EQ(IsIconic(main) != FALSE, each.minimized);
                          EXPECT_EQ(GetForegroundWindow(), user_at.handle());
                          EXPECT_NE(GetActiveWindow(), main);
                          EXPECT_EQ(GetFocus(), user_at.handle());
                          // The user brings it up from the task bar.
                          if (each.minimized) ShowWindow(main, SW_RESTORE);
                          SetForegroundWindow(main);
                          settle();
                          EXPECT_FALSE(IsIconic(main));
                          EXPECT_EQ(GetFocus(), state->engine_window);
                      },
                      std::nullopt, each.show_command),
                  0);
    }
}

// Started minimized, or minimized or disabled while the engine starts: the engine is not asked to
// move the focus into a window that cannot take it (what it would do then is documented nowhere),
// and the page gets the keyboard once the window is back and active.
TEST(WindowFocus, ThePageGetsTheKeyboardOnceTheWindowCanTakeIt) {
    struct Case {
        const char* name;
        int show_command;
        std::function<void(HWND)> while_made;
        std::function<void(HWND)> back;
    };
    const auto restore = [](HWND main) { ShowWindow(main, SW_RESTORE); };
    const std::vector<Case> cases = {
        {"started minimized", SW_SHOWMINIMIZED, {}, restore},
        {"minimized while made", SW_SHOWNORMAL, [](HWND main) { ShowWindow(main, SW_MINIMIZE); },
         restore},
        {"disabled while made", SW_SHOWNORMAL, [](HWND main) { EnableWindow(main, FALSE); },
         [](HWND main) {
             EnableWindow(main, TRUE);
             SetFocus(main);
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const auto state = std::make_shared<EngineState>();
        Engine engine = make_engine(state);
        if (each.while_made) {
            engine.create_environment = [make = engine.create_environment, &each](auto... args) {
                each.while_made(main_window());
                return make(args...);
            };
        }
        EXPECT_EQ(run_with_double(
                      state,
                      [&](HWND main, HWND, Events& events) {
                          EXPECT_EQ(count(state->log, "MoveFocus(PROGRAMMATIC)"), 0u);
                          const std::optional<Response> page =
                              events.request(L"http://tansy.localhost/index.html");
                          ASSERT_TRUE(page);
                          EXPECT_EQ(page->status, 200);
                          each.back(main);
                          settle();
                          EXPECT_FALSE(IsIconic(main));
                          EXPECT_EQ(GetFocus(), state->engine_window);
                      },
                      engine, each.show_command),
                  0);
    }
}

// The user leaves the window (Alt+Tab) and comes back: the keyboard is where it was, on the
// not-responding bar's button when that held it, else in the page.
TEST(WindowFocus, TheKeyboardIsWhereTheUserLeftIt) {
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(state,
                              [&](HWND main, HWND, Events& events) {
                                  const auto away_and_back = [&] {
                                      const TestWindow elsewhere({400, 300, 700, 500});
                                      ASSERT_NE(GetFocus(), state->engine_window);
                                      SetForegroundWindow(main);
                                      settle();
                                  };
                                  events.page_stops_answering();
                                  const HWND notice = shown_notice(main);
                                  ASSERT_NE(notice, nullptr);
                                  const std::vector<HWND> buttons = buttons_of(notice);
                                  ASSERT_EQ(buttons.size(), 2u);
                                  press(VK_TAB);
                                  ASSERT_EQ(GetFocus(), buttons[1]);
                                  away_and_back();
                                  EXPECT_EQ(GetFocus(), buttons[1]);

                                  events.page_answers_again();
                                  ASSERT_TRUE(pump_until([&] { return !IsWindowVisible(notice); }));
                                  EXPECT_EQ(GetFocus(), state->engine_window);
                                  away_and_back();
                                  EXPECT_EQ(GetFocus(), state->engine_window);
                              }),
              0);
}

// The button beside a save's end leaves the keyboard in the page as it appears, though the window
// is the active one; reached with Tab from the page, it has the keyboard again when the user comes
// back to the window.
TEST(WindowFocus, ASavesButtonKeepsTheKeyboardTheUserGaveIt) {
    const DownloadsFolder folder;
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(state,
                              [&](HWND main, HWND, Events& events) {
                                  save(events, {{L"Key.sav", bytes_of(1000, 1)}});
                                  ASSERT_TRUE(pump_until([&] {
                                      return bar_text(main) == where(folder, {"Key.sav"});
                                  }));
                                  const std::vector<HWND> buttons = buttons_of(shown_notice(main));
                                  ASSERT_EQ(buttons.size(), 1u);
                                  EXPECT_EQ(GetActiveWindow(), main);
                                  EXPECT_EQ(GetFocus(), state->engine_window);
                                  ASSERT_TRUE(events.tab_out_of_page(true));
                                  ASSERT_EQ(GetFocus(), buttons[0]);
                                  {
                                      const TestWindow elsewhere({400, 300, 700, 500});
                                      ASSERT_NE(GetFocus(), buttons[0]);
                                  }
                                  SetForegroundWindow(main);
                                  settle();
                                  EXPECT_EQ(GetFocus(), buttons[0]);
                              }),
              0);
}

// The engine is told the web view is not seen while the window is minimized, so that it may lower
// its work, and that it is seen again once the window is back.
TEST(WindowFocus, TheWebViewIsHiddenFromTheEngineWhileTheWindowIsMinimized) {
    for (const int show_command : {SW_SHOWNORMAL, SW_SHOWMINNOACTIVE}) {
        SCOPED_TRACE(show_command);
        const auto state = std::make_shared<EngineState>();
        EXPECT_EQ(run_with_double(
                      state,
                      [&](HWND main, HWND, Events&) {
                          EXPECT_EQ(state->visible, show_command == SW_SHOWNORMAL);
                          ShowWindow(main, SW_MINIMIZE);
                          settle();
                          EXPECT_FALSE(state->visible);
                          ShowWindow(main, SW_RESTORE);
                          settle();
                          EXPECT_TRUE(state->visible);
                          ShowWindow(main, SW_SHOWMAXIMIZED);
                          settle();
                          EXPECT_TRUE(state->visible);
                      },
                      std::nullopt, show_command),
                  0);
    }
}

}  // namespace
}  // namespace tansy::win32::testing
