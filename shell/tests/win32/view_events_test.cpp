// The window's and the engine's events, with the engine's double behaving as the runtime does
// where the host must cope with it: the page's requests, permissions, and the engine's processes
// ending under the page. The focus is window_focus_test's.
#include "environment_options.hpp"
#include "host_harness.hpp"
#include "page_recovery.hpp"
#include "startup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace tansy::win32::testing {
namespace {

TEST(ViewEvents, RefusesNewWindows) {
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(
        run_with_double(state,
                        [&](HWND, HWND, Events& events) {
                            EXPECT_TRUE(events.new_window(L"https://example.org/"));
                            EXPECT_TRUE(events.new_window(L"http://tansy.localhost/index.html"));
                        }),
        0);
}

TEST(ViewEvents, TheWebViewFollowsTheWindowAndItsFullScreen) {
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(
                  state,
                  [&](HWND main, HWND view, Events& events) {
                      EXPECT_EQ(state->controller_parent, view);
                      EXPECT_EQ(GetParent(view), main);
                      EXPECT_TRUE(state->bounds == client_rect(main));

                      SetWindowPos(main, nullptr, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER);
                      EXPECT_TRUE(state->bounds == client_rect(main));
                      EXPECT_TRUE(client_rect(view) == client_rect(main));

                      const RECT before = window_rect(main);
                      MONITORINFO monitor{};
                      monitor.cbSize = sizeof monitor;
                      GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTONEAREST), &monitor);
                      events.full_screen(true);
                      EXPECT_TRUE(window_rect(main) == monitor.rcMonitor);
                      EXPECT_EQ(GetWindowLongPtrW(main, GWL_STYLE) & WS_CAPTION, 0);
                      EXPECT_TRUE(state->bounds == client_rect(main));
                      events.full_screen(false);
                      EXPECT_TRUE(window_rect(main) == before);
                      EXPECT_EQ(GetWindowLongPtrW(main, GWL_STYLE) & WS_CAPTION, WS_CAPTION);
                  }),
              0);
}

// The engine is done with the view before the window it draws in goes.
TEST(ViewEvents, ThePagesCloseRequestTakesOnlyTheWebView) {
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(
                  state,
                  [&](HWND main, HWND view, Events& events) {
                      events.close_requested();
                      EXPECT_FALSE(IsWindow(view));
                      EXPECT_TRUE(IsWindow(main));
                      EXPECT_EQ(count(state->log, "Close"), 1u);
                      EXPECT_EQ(count(state->log, "the view's window destroyed before Close"), 0u);
                      // The engine then ends as normal, which is no cause to make the page again.
                      pump_until([] { return false; }, 500);
                      EXPECT_EQ(count(state->log, "CreateCoreWebView2EnvironmentWithOptions"), 1u);
                  }),
              0);
}

// One save starts two downloads, and the engine asks before a page's second one: the program's own
// page may, and nothing else changes.
TEST(ViewEvents, ThePagesOwnOriginMayDownloadBothFilesOfASave) {
    struct Case {
        const wchar_t* uri;
        COREWEBVIEW2_PERMISSION_KIND kind;
        std::optional<COREWEBVIEW2_PERMISSION_STATE> state;
    };
    const std::vector<Case> cases = {
        {L"http://tansy.localhost/index.html",
         COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS,
         COREWEBVIEW2_PERMISSION_STATE_ALLOW},
        {L"HTTP://Tansy.LocalHost/", COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS,
         COREWEBVIEW2_PERMISSION_STATE_ALLOW},
        {L"https://example.org/", COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS,
         COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
        {L"http://tansy.localhost.example.org/",
         COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS,
         COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
        {L"https://tansy.localhost/", COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS,
         COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
        {L"http://tansy.localhost/index.html", COREWEBVIEW2_PERMISSION_KIND_CAMERA,
         COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
        {L"http://tansy.localhost/index.html", COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ,
         COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
    };
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(
                  state,
                  [&](HWND, HWND, Events& events) {
                      for (const Case& each : cases) {
                          EXPECT_EQ(events.permission_requested(each.uri, each.kind), each.state)
                              << narrow(each.uri) << " " << each.kind;
                      }
                  }),
              0);
}

// The process that runs the page ended: the page is loaded again and the user is told, in a bar
// over the page that takes no focus and goes with a click. Other processes come back by
// themselves.
TEST(ViewEvents, APageWhoseProcessStoppedIsLoadedAgainAndTheUserTold) {
    const std::wstring reloaded = widen(PageRecovery::message(PageRecovery::Action::reload));
    const struct {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind;
        bool reloads;
    } cases[] = {
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, true},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, false},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.kind);
        const auto state = std::make_shared<EngineState>();
        EXPECT_EQ(run_with_double(state,
                                  [&](HWND main, HWND, Events& events) {
                                      events.process_failed(each.kind);
                                      EXPECT_EQ(count(state->log, "Reload"),
                                                each.reloads ? 1u : 0u);
                                      const HWND notice = shown_notice(main);
                                      if (!each.reloads) {
                                          EXPECT_EQ(notice, nullptr);
                                          return;
                                      }
                                      ASSERT_NE(notice, nullptr);
                                      EXPECT_EQ(text_of(notice), reloaded);
                                      // Over the top of the page, in front of it.
                                      EXPECT_EQ(GetWindow(main, GW_CHILD), notice);
                                      const RECT bar = client_rect(notice);
                                      EXPECT_EQ(bar.right, client_rect(main).right);
                                      EXPECT_GT(bar.bottom, 0);
                                      POINT corner{0, 0};
                                      ClientToScreen(notice, &corner);
                                      ScreenToClient(main, &corner);
                                      EXPECT_EQ(corner.y, 0);

                                      const HWND focus = GetFocus();
                                      click(notice);
                                      EXPECT_FALSE(IsWindowVisible(notice));
                                      EXPECT_EQ(GetFocus(), focus);
                                  }),
                  0);
    }
}

TEST(ViewEvents, APageThatKeepsStoppingIsGivenUp) {
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(
        run_with_double(state,
                        [&](HWND main, HWND, Events& events) {
                            for (int i = 0; i < PageRecovery::kStopsToGiveUp; ++i) {
                                events.process_failed(
                                    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
                            }
                            EXPECT_EQ(count(state->log, "Reload"),
                                      static_cast<std::size_t>(PageRecovery::kStopsToGiveUp - 1));
                            const HWND notice = shown_notice(main);
                            ASSERT_NE(notice, nullptr);
                            EXPECT_EQ(text_of(notice),
                                      widen(PageRecovery::message(PageRecovery::Action::give_up)));
                        }),
        0);
}

// The engine's browser process ended: the web view is made again in the same window, as at start,
// and nothing the window does meanwhile reaches the dead engine as a fault.
TEST(ViewEvents, AWebViewWhoseEngineEndedIsMadeAgain) {
    const auto state = std::make_shared<EngineState>();
    const std::string navigate = "Navigate(http://tansy.localhost/index.html)";
    EXPECT_EQ(
        run_with_double(
            state,
            [&](HWND main, HWND first_view, Events& events) {
                events.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
                SetWindowPos(main, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER);
                SetFocus(main);
                ASSERT_TRUE(pump_until([&] { return count(state->log, navigate) == 2; }));
                EXPECT_EQ(count(state->log, "CreateCoreWebView2EnvironmentWithOptions"), 2u);

                EXPECT_FALSE(IsWindow(first_view));
                EXPECT_EQ(GetParent(state->controller_parent), main);
                EXPECT_TRUE(state->bounds == client_rect(main));
                const std::optional<Response> page =
                    events.request(L"http://tansy.localhost/index.html");
                ASSERT_TRUE(page);
                EXPECT_EQ(page->status, 200);
                const HWND notice = shown_notice(main);
                ASSERT_NE(notice, nullptr);
                EXPECT_EQ(text_of(notice),
                          widen(PageRecovery::message(PageRecovery::Action::reload)));
                EXPECT_EQ(GetWindow(main, GW_CHILD), notice);

                SetWindowPos(main, nullptr, 0, 0, 720, 520, SWP_NOMOVE | SWP_NOZORDER);
                EXPECT_TRUE(state->bounds == client_rect(main));
            }),
        0);
}

// A web view that cannot be made again leaves the window open and says so; the program ends as
// the user closes it.
TEST(ViewEvents, AWebViewThatCannotBeMadeAgainLeavesTheWindowWithWord) {
    const auto state = std::make_shared<EngineState>();
    Engine engine = make_engine(state);
    engine.create_environment = [make = engine.create_environment, made = 0](auto... args) mutable {
        return ++made == 1 ? make(args...) : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    };
    const auto [code, errors] = run_program(
        state,
        [&](HWND main, HWND, Events& events) {
            events.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
            const std::wstring restart = widen(PageRecovery::cannot_load_again_message());
            ASSERT_TRUE(pump_until([&] {
                const HWND notice = shown_notice(main);
                return notice && text_of(notice) == restart;
            }));
            EXPECT_TRUE(IsWindowVisible(main));
        },
        engine);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(errors,
              "the web view could not be made again: CreateCoreWebView2EnvironmentWithOptions "
              "failed: 0x80070002\n");

    // Closing the window while the web view is made again is an end like any other.
    const auto closed = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(closed,
                              [&](HWND main, HWND, Events& events) {
                                  events.process_failed(
                                      COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
                                  PostMessageW(main, WM_CLOSE, 0, 0);
                              }),
              0);
}

// The engine tells of its browser process ending through the view and through the environment,
// in no fixed order, or through one alone. The web view is made again once, the end counts once,
// and nothing reaches the old view any more.
TEST(ViewEvents, AnEngineThatEndsIsMadeAgainOnceHoweverItIsTold) {
    const std::string navigate = "Navigate(http://tansy.localhost/index.html)";
    const struct {
        const char* name;
        std::function<void(Events&)> end;
    } cases[] = {
        {"view, then environment", [](Events& events) { events.browser_process_failed(false); }},
        {"environment, then view", [](Events& events) { events.browser_process_failed(true); }},
        {"environment alone",
         [](Events& events) {
             events.browser_process_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
         }},
        {"view, then its page's process",
         [](Events& events) {
             const std::shared_ptr<void> held = events.hold_engine();
             events.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
             events.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
         }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto state = std::make_shared<EngineState>();
        EXPECT_EQ(
            run_with_double(
                state,
                [&](HWND main, HWND, Events& events) {
                    each.end(events);
                    ASSERT_TRUE(pump_until([&] { return count(state->log, navigate) == 2; }));
                    pump_until([] { return false; }, 300);
                    EXPECT_EQ(count(state->log, "CreateCoreWebView2EnvironmentWithOptions"), 2u);
                    EXPECT_EQ(count(state->log, "Reload"), 0u);
                    // Counted once: the next stop is the second of three.
                    events.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
                    EXPECT_EQ(count(state->log, "Reload"), 1u);
                    const HWND notice = shown_notice(main);
                    ASSERT_NE(notice, nullptr);
                    EXPECT_EQ(text_of(notice),
                              widen(PageRecovery::message(PageRecovery::Action::reload)));
                }),
            0);
    }
}

// A fault while the web view is made again ends the program, as any fault does: the wait that
// took the loop's quit puts it back.
TEST(ViewEvents, AFaultWhileTheWebViewIsMadeAgainEndsTheProgram) {
    const auto state = std::make_shared<EngineState>();
    Engine engine = make_engine(state);
    std::optional<Events> later;
    engine.create_environment = [make = engine.create_environment, &state, &later,
                                 made = 0](auto... args) mutable {
        // The old view's page asks for something while the new one is made, and its dead engine
        // refuses to answer.
        if (++made == 2) {
            state->environment_time = 500;
            state->queue.post([&later] { later->request(L"http://tansy.localhost/index.html"); });
        }
        return make(args...);
    };
    std::optional<int> quit;
    const auto [code, errors] = run_program(
        state,
        [&](HWND, HWND, Events& events) {
            later.emplace(events);
            const std::shared_ptr<void> held = events.hold_engine();
            events.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
            quit = pump_until_quit();
        },
        engine);
    EXPECT_EQ(quit, kExitFatal);
    EXPECT_EQ(code, kExitFatal);
    EXPECT_EQ(errors, "CreateWebResourceResponse failed: 0x8007139F\n");
}

// The engine says the page does not answer when the system is merely busy, and says it again every
// few seconds while that lasts. Nothing is reloaded or counted; the bar offers to wait or to
// reload, in buttons, and goes when the page answers. The user may choose to wait: the bar goes,
// and comes back only in a later spell. Each spell, and each stop, is announced to screen readers
// once, urgently.
TEST(ViewEvents, ABusyPageIsNotAStop) {
    const auto state = std::make_shared<EngineState>();
    const HeardNotifications notifications;
    Desktop desktop = system_desktop();
    desktop.notifications = notifications.raise();
    const auto heard = [&] {
        std::vector<std::string> texts;
        for (const Notification& each : notifications.heard()) {
            EXPECT_EQ(each.kind, kNotificationActionAborted) << each.text;
            texts.push_back(each.text);
        }
        return texts;
    };
    EXPECT_EQ(
        run_with_double(
            state,
            [&](HWND main, HWND, Events& events) {
                events.page_stops_answering();
                events.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
                events.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
                pump_until([] { return false; }, 300);
                EXPECT_EQ(heard(), std::vector<std::string>{PageHang::message()});
                EXPECT_EQ(count(state->log, "Reload"), 0u);
                const HWND notice = shown_notice(main);
                ASSERT_NE(notice, nullptr);
                EXPECT_EQ(text_of(notice), widen(PageHang::message()));
                const std::vector<HWND> buttons = buttons_of(notice);
                ASSERT_EQ(buttons.size(), 2u);
                EXPECT_EQ(text_of(buttons[0]), widen(PageHang::wait_label()));
                EXPECT_EQ(text_of(buttons[1]), widen(PageHang::reload_label()));
                for (HWND button : buttons) {
                    EXPECT_TRUE(IsWindowVisible(button));
                    EXPECT_TRUE(GetWindowLongPtrW(button, GWL_STYLE) & WS_TABSTOP);
                }
                // The keyboard is on the choice that changes nothing.
                EXPECT_EQ(GetFocus(), buttons[0]);

                events.page_answers_again();
                EXPECT_TRUE(pump_until([&] { return !IsWindowVisible(notice); }));
                EXPECT_EQ(GetFocus(), state->engine_window);

                // Chosen to wait: the bar goes at once and stays away while the spell lasts.
                events.page_stops_answering();
                ASSERT_EQ(shown_notice(main), notice);
                click(buttons_of(notice).at(0));
                EXPECT_TRUE(pump_until([&] { return !IsWindowVisible(notice); }));
                EXPECT_EQ(GetFocus(), state->engine_window);
                events.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
                EXPECT_FALSE(IsWindowVisible(notice));
                events.page_answers_again();
                pump_until([] { return false; }, 300);
                events.page_stops_answering();
                EXPECT_EQ(shown_notice(main), notice);
                events.page_answers_again();
                EXPECT_TRUE(pump_until([&] { return !IsWindowVisible(notice); }));

                // None of it counted: two stops later the page is still loaded again.
                for (int i = 0; i < PageRecovery::kStopsToGiveUp - 1; ++i) {
                    events.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
                }
                EXPECT_EQ(count(state->log, "Reload"),
                          static_cast<std::size_t>(PageRecovery::kStopsToGiveUp - 1));
                EXPECT_EQ(text_of(shown_notice(main)),
                          widen(PageRecovery::message(PageRecovery::Action::reload)));
                const std::string reloaded = PageRecovery::message(PageRecovery::Action::reload);
                EXPECT_EQ(heard(),
                          (std::vector<std::string>{PageHang::message(), PageHang::message(),
                                                    PageHang::message(), reloaded, reloaded}));
            },
            std::nullopt, SW_SHOWNORMAL, desktop),
        0);
}

// The user may reload a page that does not answer, with the keyboard alone: that is the user's
// choice, not a stop.
TEST(ViewEvents, ABusyPageIsReloadedOnTheUsersChoice) {
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(
        run_with_double(
            state,
            [&](HWND main, HWND, Events& events) {
                events.page_stops_answering();
                const HWND notice = shown_notice(main);
                ASSERT_NE(notice, nullptr);
                const std::vector<HWND> buttons = buttons_of(notice);
                ASSERT_EQ(buttons.size(), 2u);
                ASSERT_EQ(GetFocus(), buttons[0]);
                press(VK_TAB);
                EXPECT_EQ(GetFocus(), buttons[1]);
                press(VK_RETURN);
                EXPECT_TRUE(pump_until([&] { return count(state->log, "Reload") == 1; }));
                EXPECT_FALSE(IsWindowVisible(notice));
                EXPECT_EQ(GetFocus(), state->engine_window);
                events.page_answers_again();

                for (int i = 0; i < PageRecovery::kStopsToGiveUp - 1; ++i) {
                    events.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
                }
                EXPECT_EQ(text_of(shown_notice(main)),
                          widen(PageRecovery::message(PageRecovery::Action::reload)));
            }),
        0);
}

// The engine paints the page's own colour under the page, from its first frame, at start and when
// the web view is made again, rather than a white flash over the window's dark background.
TEST(ViewEvents, TheEngineShowsThePagesColourBeforeThePagePaints) {
    const auto state = std::make_shared<EngineState>();
    const std::string navigate = "Navigate(http://tansy.localhost/index.html)";
    const auto page_colour = [](const COREWEBVIEW2_COLOR& colour) {
        return colour.A == 255 && colour.R == 0x1a && colour.G == 0x08 && colour.B == 0x00;
    };
    EXPECT_EQ(
        run_with_double(
            state,
            [&](HWND, HWND, Events& events) {
                ASSERT_EQ(state->backgrounds.size(), 1u);
                EXPECT_TRUE(page_colour(state->backgrounds[0]));
                events.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
                ASSERT_TRUE(pump_until([&] { return count(state->log, navigate) == 2; }));
                ASSERT_EQ(state->backgrounds.size(), 2u);
                EXPECT_TRUE(page_colour(state->backgrounds[1]));
            }),
        0);
    // Told before the engine starts, the way that leaves no white frame at all.
    EXPECT_EQ(state->background_variable, L"FF1A0800");
}

}  // namespace
}  // namespace tansy::win32::testing
