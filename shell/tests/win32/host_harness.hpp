// What the tests of the Windows host share: running the host with the engine's double, as the
// program would, and looking at its windows as a user (or a reader of the screen) would.
#pragma once

#include "engine_double.hpp"
#include "web_view_host.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tansy::win32::testing {

using Body = std::function<void(HWND main, HWND view, Events& events)>;

// Runs the host until its window is gone; `body` runs inside the loop once the web view is ready
// (the first time only), and the window is closed after it unless the body closed it.
int run_with_double(const std::shared_ptr<EngineState>& state, Body body = {},
                    const std::optional<Engine>& engine = std::nullopt,
                    int show_command = SW_SHOWNORMAL, const Desktop& desktop = system_desktop(),
                    const HostSettings& settings = {});

// As the process would end: the exit code and what went to the standard error stream.
std::pair<int, std::string> run_program(const std::shared_ptr<EngineState>& state, Body body,
                                        Engine engine, const Desktop& desktop = system_desktop());

// The program's main window, while its web view is being made.
HWND main_window();

// A top-level window of the test's at `place` on the screen, shown and active, as the program's
// main window is, or another program's window the user works in.
class TestWindow {
  public:
    explicit TestWindow(RECT place);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    HWND handle() const { return m_window; }

  private:
    HWND m_window = nullptr;
};

// Runs the thread's messages, as the host's loop would, until `done` holds or `milliseconds` pass.
// A quit message is left for the host's loop.
bool pump_until(const std::function<bool()>& done, ULONGLONG milliseconds = 5000);

// Runs the thread's messages until a quit message comes, which is left for the host's loop, or
// `milliseconds` pass; the quit's exit code, or nothing when none came.
std::optional<int> pump_until_quit(ULONGLONG milliseconds = 5000);

std::size_t count(const Log& log, std::string_view call);
std::wstring text_of(HWND window);

// The visible child of the main window that tells the user something, as a reader of the
// window's text finds it; none when nothing is told.
HWND shown_notice(HWND main);

// The buttons among `window`'s children, in their order.
std::vector<HWND> buttons_of(HWND window);

// A click of the left mouse button in the middle of `window`, as the user's; the pointer goes back
// where it was.
void click(HWND window);
// A press of `key` on the keyboard, as the user's, to whatever has the focus.
void press(WORD key);

// The log without the calls that follow the window's moves and sizes, which the system may send
// at any time.
Log without_following(const Log& log);

// What the program tells screen readers through UI Automation's notifications, heard as a screen
// reader would hear them: each with its kind and processing, its words, its activity and the live
// setting of the element it came from.
struct Notification {
    int kind = 0;
    int processing = 0;
    std::string text;
    std::string activity;
    int live = -1;
};
class HeardNotifications {
  public:
    // The system's notifications, in a desktop, as this hears them.
    RaiseNotification raise() const;
    const std::vector<Notification>& heard() const { return *m_heard; }

  private:
    std::shared_ptr<std::vector<Notification>> m_heard =
        std::make_shared<std::vector<Notification>>();
};

RECT client_rect(HWND window);
RECT window_rect(HWND window);

inline bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace tansy::win32::testing
