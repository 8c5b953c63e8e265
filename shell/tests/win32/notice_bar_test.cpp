// The bar over the page on its own, in a window of the test's: several messages at once, a save's
// progress among them, the page's own word kept in its place, and a choice in real buttons that
// takes the keyboard only in the active window and is told to screen readers as it appears.
#include "notice_bar.hpp"
#include "environment_options.hpp"
#include "gdi.hpp"
#include "host_harness.hpp"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tansy::win32::testing {
namespace {

using Kind = NoticeBar::Kind;

std::vector<HWND> progress_bars_of(HWND bar) {
    std::vector<HWND> found;
    for (HWND child = GetWindow(bar, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[32] = {};
        GetClassNameW(child, name, 32);
        if (std::wstring_view(name) == PROGRESS_CLASSW && IsWindowVisible(child)) {
            found.push_back(child);
        }
    }
    return found;
}

RECT in_parent(HWND child) {
    RECT area = window_rect(child);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&area), 2);
    return area;
}

// The desktop of a system without UI Automation's notifications.
Desktop without_notifications() {
    Desktop desktop = system_desktop();
    desktop.notifications = {};
    return desktop;
}

constexpr wchar_t kAlertsHeard[] = L"tansy-test-alerts";

// Hears each EVENT_SYSTEM_ALERT that a window of this process raises, as a screen reader does,
// while it lives; the count is kept on the window.
class AlertHook {
  public:
    AlertHook()
        : m_hook(SetWinEventHook(EVENT_SYSTEM_ALERT, EVENT_SYSTEM_ALERT, nullptr, &AlertHook::heard,
                                 GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT)) {}
    ~AlertHook() {
        if (m_hook) UnhookWinEvent(m_hook);
    }
    AlertHook(const AlertHook&) = delete;
    AlertHook& operator=(const AlertHook&) = delete;

    static INT_PTR heard_on(HWND window) {
        return reinterpret_cast<INT_PTR>(GetPropW(window, kAlertsHeard));
    }

  private:
    static void CALLBACK heard(HWINEVENTHOOK, DWORD, HWND window, LONG, LONG, DWORD, DWORD) {
        if (window) {
            SetPropW(window, kAlertsHeard, reinterpret_cast<HANDLE>(heard_on(window) + 1));
        }
    }
    HWINEVENTHOOK m_hook;
};

// The bar holds a save's progress, the page's own word and a choice at once, one under another.
// The page's word changes in its place; the choice's buttons sit in its own line and the keyboard
// moves among them; Escape takes the first choice, which takes its message away, and only it,
// before it runs.
TEST(NoticeBar, MessagesAndAChoiceShareTheBar) {
    const TestWindow window({0, 0, 800, 600});
    NoticeBar bar(window.handle());
    EXPECT_EQ(shown_notice(window.handle()), nullptr);

    const NoticeBar::Id saving = bar.post(Kind::progress, "Saving Key.sav…", 0.25);
    bar.show("The page stopped and was loaded again.");
    int waited = 0;
    bool away_before_it_ran = false;
    NoticeBar::Id offer = 0;
    offer = bar.offer(Kind::problem, "The page is not responding.",
                      {{"Wait",
                        [&] {
                            ++waited;
                            away_before_it_ran = !bar.contains(offer);
                        }},
                       {"Reload now", [] { ADD_FAILURE() << "the other choice ran"; }}});
    const HWND notice = shown_notice(window.handle());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(narrow(text_of(notice)),
              "Saving Key.sav…\nThe page stopped and was loaded again.\n"
              "The page is not responding.");
    const std::vector<HWND> progress = progress_bars_of(notice);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(SendMessageW(progress[0], PBM_GETPOS, 0, 0), 250);

    const std::vector<HWND> buttons = buttons_of(notice);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(text_of(buttons[0]), L"Wait");
    EXPECT_EQ(text_of(buttons[1]), L"Reload now");
    // In the choice's own line, below the save's progress, side by side inside the bar.
    const RECT bar_area = client_rect(notice);
    const RECT wait = in_parent(buttons[0]);
    const RECT reload = in_parent(buttons[1]);
    EXPECT_GT(wait.top, in_parent(progress[0]).bottom);
    EXPECT_LE(wait.right, reload.left);
    EXPECT_LE(reload.right, bar_area.right);
    EXPECT_LE(reload.bottom, bar_area.bottom);
    EXPECT_GT(wait.right - wait.left, 0);
    // The window is the active one: the keyboard is on the choice that changes nothing.
    EXPECT_EQ(GetFocus(), buttons[0]);
    EXPECT_TRUE(bar.has_focus());

    // The page's word is changed where it stands, and so is the save's.
    bar.show("The page kept stopping.");
    EXPECT_TRUE(bar.update(saving, Kind::info, "Saved Key.sav."));
    EXPECT_EQ(narrow(text_of(notice)),
              "Saved Key.sav.\nThe page kept stopping.\nThe page is not responding.");
    EXPECT_TRUE(progress_bars_of(notice).empty());

    press(VK_RIGHT);
    EXPECT_EQ(GetFocus(), buttons[1]);
    press(VK_LEFT);
    EXPECT_EQ(GetFocus(), buttons[0]);
    press(VK_UP);
    EXPECT_EQ(GetFocus(), buttons[1]);
    press(VK_ESCAPE);
    ASSERT_TRUE(pump_until([&] { return waited == 1; }));
    EXPECT_TRUE(away_before_it_ran);
    EXPECT_FALSE(bar.contains(offer));
    EXPECT_TRUE(bar.contains(saving));
    EXPECT_EQ(narrow(text_of(notice)), "Saved Key.sav.\nThe page kept stopping.");
    EXPECT_TRUE(buttons_of(notice).empty());
    // The keyboard is not left on a button that is gone.
    EXPECT_FALSE(bar.has_focus());
    EXPECT_EQ(GetFocus(), window.handle());

    // A message set to expire goes by itself, unless it changes meanwhile.
    bar.expire(saving, std::chrono::milliseconds(100));
    EXPECT_TRUE(pump_until([&] { return !bar.contains(saving); }));
    EXPECT_EQ(narrow(text_of(notice)), "The page kept stopping.");
    const NoticeBar::Id done = bar.post(Kind::info, "Saved.");
    bar.expire(done, std::chrono::milliseconds(100));
    EXPECT_TRUE(bar.update(done, Kind::problem, "Could not save."));
    pump_until([] { return false; }, 400);
    EXPECT_TRUE(bar.contains(done));

    // A click on the bar, but on no button, puts away everything in it.
    click(notice);
    EXPECT_FALSE(IsWindowVisible(notice));
    EXPECT_FALSE(bar.contains(done));
    EXPECT_FALSE(bar.update(done, Kind::info, "gone"));
    // The page's word comes back on its own line.
    bar.show("The page stopped and was loaded again.");
    EXPECT_EQ(shown_notice(window.handle()), notice);
    EXPECT_EQ(narrow(text_of(notice)), "The page stopped and was loaded again.");
}

// A choice that appears while the user is in another window leaves the keyboard there; screen
// readers hear of it, and of the page's word, as they appear. A click on a button takes its choice
// and leaves the rest of the bar.
TEST(NoticeBar, AChoiceTakesTheKeyboardOnlyInTheActiveWindow) {
    const TestWindow window({0, 0, 800, 600});
    // A system without UI Automation's notifications: screen readers hear alerts.
    NoticeBar bar(window.handle(), without_notifications());
    // Below the bar, which it leaves in view.
    const TestWindow other({200, 400, 600, 700});
    ASSERT_EQ(GetActiveWindow(), other.handle());
    const HWND focus = GetFocus();

    const AlertHook alerts;
    const NoticeBar::Id saving = bar.post(Kind::progress, "Saving Key.sav…", 0.5);
    int reloaded = 0;
    bar.announce(bar.offer(Kind::problem, "The page is not responding.",
                           {{"Wait", [] {}}, {"Reload now", [&] { ++reloaded; }}}));
    bar.show("The page stopped and was loaded again.");
    const HWND notice = shown_notice(window.handle());
    ASSERT_NE(notice, nullptr);
    // The choice and the page's word; a save's progress is no alert.
    EXPECT_TRUE(pump_until([&] { return AlertHook::heard_on(notice) == 2; }, 1000));
    pump_until([] { return false; }, 200);
    EXPECT_EQ(AlertHook::heard_on(notice), 2);
    RemovePropW(notice, kAlertsHeard);
    EXPECT_EQ(GetFocus(), focus);
    EXPECT_FALSE(bar.has_focus());

    const std::vector<HWND> buttons = buttons_of(notice);
    ASSERT_EQ(buttons.size(), 2u);
    click(buttons[1]);
    ASSERT_TRUE(pump_until([&] { return reloaded == 1; }));
    EXPECT_TRUE(bar.contains(saving));
    EXPECT_EQ(narrow(text_of(notice)), "Saving Key.sav…\nThe page stopped and was loaded again.");
    EXPECT_TRUE(IsWindowVisible(notice));
}

COLORREF pixel_of(HWND window, int x, int y) {
    HDC context = GetDC(window);
    const COLORREF colour = GetPixel(context, x, y);
    ReleaseDC(window, context);
    return colour;
}

// Under High Contrast the bar is drawn in the user's colours, not the page's, from the moment the
// user turns it on; and in the page's again once it is off.
TEST(NoticeBar, HighContrastDrawsTheBarInTheSystemsColours) {
    bool contrast = false;
    Desktop desktop = system_desktop();
    desktop.high_contrast = [&] { return contrast; };
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(
                  state,
                  [&](HWND main, HWND, Events& events) {
                      events.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
                      const HWND notice = shown_notice(main);
                      ASSERT_NE(notice, nullptr);
                      const RECT area = client_rect(notice);
                      const auto looks = [&](COLORREF message, COLORREF line) {
                          pump_until([] { return false; }, 300);
                          EXPECT_EQ(pixel_of(notice, 2, 2), message);
                          EXPECT_EQ(pixel_of(notice, area.right / 2, area.bottom - 1), line);
                      };
                      looks(RGB(0x8c, 0x23, 0x18), kPageAccent);
                      contrast = true;
                      SendMessageW(main, WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
                      looks(GetSysColor(COLOR_WINDOW), GetSysColor(COLOR_WINDOWTEXT));
                      contrast = false;
                      SendMessageW(main, WM_SYSCOLORCHANGE, 0, 0);
                      looks(RGB(0x8c, 0x23, 0x18), kPageAccent);
                  },
                  std::nullopt, SW_SHOWNORMAL, desktop),
              0);
}

// A button beside what is told leaves the keyboard where it is as it appears, is reached from the
// page (take_keyboard), and pressed leaves its message in place. A message that goes by itself
// stays while the keyboard is on the bar or the pointer over it, and goes its time after both left;
// Tab past the button and Escape hand the keyboard back to the page.
TEST(NoticeBar, AMessageThatGoesByItselfWaitsForTheKeyboardAndThePointer) {
    const TestWindow window({0, 0, 800, 600});
    NoticeBar bar(window.handle(), without_notifications());
    std::vector<bool> left;
    bar.on_keyboard_leaving([&](bool forward) { left.push_back(forward); });
    EXPECT_FALSE(bar.take_keyboard(true)) << "nothing to reach";

    const NoticeBar::Id told = bar.post(Kind::info, "Key.sav is in Downloads.");
    int shown = 0;
    ASSERT_TRUE(bar.set_choices(
        told, {{"Show in folder", [&] { ++shown; }, NoticeBar::Choice::After::stay}},
        NoticeBar::Focus::leave));
    const HWND notice = shown_notice(window.handle());
    ASSERT_NE(notice, nullptr);
    const std::vector<HWND> buttons = buttons_of(notice);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(GetFocus(), window.handle());
    bar.expire(told, std::chrono::milliseconds(300));

    ASSERT_TRUE(bar.take_keyboard(false));
    EXPECT_EQ(GetFocus(), buttons[0]);
    press(VK_RETURN);
    EXPECT_TRUE(pump_until([&] { return shown == 1; }));
    pump_until([] { return false; }, 800);
    EXPECT_TRUE(bar.contains(told)) << "it went while the keyboard was on it";
    press(VK_TAB);
    EXPECT_EQ(left, std::vector<bool>{true});
    ASSERT_TRUE(bar.take_keyboard(true));
    press(VK_ESCAPE);
    EXPECT_EQ(left, (std::vector<bool>{true, true}));
    EXPECT_TRUE(bar.contains(told));
    SetFocus(window.handle());
    EXPECT_TRUE(pump_until([&] { return !bar.contains(told); }, 3000));

    const NoticeBar::Id again = bar.post(Kind::info, "user.dat is in Downloads.");
    bar.expire(again, std::chrono::milliseconds(300));
    const RECT area = window_rect(shown_notice(window.handle()));
    SetCursorPos((area.left + area.right) / 2, (area.top + area.bottom) / 2);
    pump_until([] { return false; }, 800);
    EXPECT_TRUE(bar.contains(again)) << "it went while the pointer was on it";
    SetCursorPos(area.left + 20, area.bottom + 200);
    EXPECT_TRUE(pump_until([&] { return !bar.contains(again); }, 3000));
}

// The user leaves the window with the keyboard on a message's button, and the message's buttons
// change meanwhile: back in the window, the keyboard goes to the message's new first button, or,
// with none left, stays where the window put it.
TEST(NoticeBar, TheKeyboardLeftOnAButtonComesBackToItsMessage) {
    const struct {
        const char* name;
        std::vector<NoticeBar::Choice> then;
    } cases[] = {
        {"new buttons", {{"Show in folder", [] {}, NoticeBar::Choice::After::stay}}},
        {"none left", {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const TestWindow window({0, 0, 800, 600});
        NoticeBar bar(window.handle(), without_notifications());
        const NoticeBar::Id told = bar.post(Kind::info, "Saving Key.sav…");
        ASSERT_TRUE(bar.set_choices(told, {{"Stop", [] {}, NoticeBar::Choice::After::stay}},
                                    NoticeBar::Focus::leave));
        ASSERT_TRUE(bar.take_keyboard(true));
        ASSERT_TRUE(bar.has_focus());
        {
            const TestWindow elsewhere({400, 300, 700, 500});
            ASSERT_FALSE(bar.has_focus());
            ASSERT_TRUE(bar.set_choices(told, each.then, NoticeBar::Focus::leave));
        }
        SetForegroundWindow(window.handle());
        pump_until([] { return false; }, 200);
        const HWND notice = shown_notice(window.handle());
        ASSERT_NE(notice, nullptr);
        const std::vector<HWND> buttons = buttons_of(notice);
        EXPECT_EQ(bar.restore_focus(), !each.then.empty());
        if (each.then.empty()) {
            EXPECT_FALSE(bar.has_focus());
        } else {
            ASSERT_EQ(buttons.size(), 1u);
            EXPECT_EQ(GetFocus(), buttons[0]);
        }
    }
}

// Each announcement is one UI Automation notification from the bar's element, whose live setting
// follows what the bar holds, and no alert besides. Without UI Automation's notifications, one
// alert instead.
TEST(NoticeBar, AnAnnouncementIsOneNotification) {
    const TestWindow window({0, 0, 800, 600});
    const HeardNotifications notifications;
    Desktop desktop = system_desktop();
    desktop.notifications = notifications.raise();
    NoticeBar bar(window.handle(), desktop);
    const AlertHook alerts;
    const NoticeBar::Id saved = bar.post(Kind::info, "Key.sav is in Downloads.");
    bar.announce(saved);
    const HWND notice = shown_notice(window.handle());
    ASSERT_NE(notice, nullptr);
    ASSERT_EQ(notifications.heard().size(), 1u);
    EXPECT_EQ(notifications.heard()[0].text, "Key.sav is in Downloads.");
    EXPECT_EQ(notifications.heard()[0].kind, kNotificationActionCompleted);
    EXPECT_EQ(notifications.heard()[0].live, 1);
    bar.announce(bar.post(Kind::problem, "Could not save user.dat."));
    ASSERT_EQ(notifications.heard().size(), 2u);
    EXPECT_EQ(notifications.heard()[1].kind, kNotificationActionAborted);
    EXPECT_EQ(notifications.heard()[1].processing, kProcessingImportantAll);
    EXPECT_EQ(notifications.heard()[1].live, 2);
    pump_until([] { return false; }, 300);
    EXPECT_EQ(AlertHook::heard_on(notice), 0);
    // UI Automation finds the bar's element in the window.
    EXPECT_NE(SendMessageW(notice, WM_GETOBJECT, 0, static_cast<LPARAM>(-25)), 0);

    NoticeBar older(window.handle(), without_notifications());
    older.announce(older.post(Kind::info, "Key.sav is in Downloads."));
    const HWND older_notice = shown_notice(window.handle());
    EXPECT_TRUE(pump_until([&] { return AlertHook::heard_on(older_notice) == 1; }, 1000));
    EXPECT_EQ(notifications.heard().size(), 2u);
}

}  // namespace
}  // namespace tansy::win32::testing
