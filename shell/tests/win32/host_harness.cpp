/*
 * Runs the host on the calling thread with an observer that calls the test's body from inside the
 * host's own loop, then has the window closed so that the run returns. Because the body holds up
 * that loop, anything it waits for has to come through the pumping helpers, which handle the
 * thread's messages for a limited time. The window helpers find windows by title, class or text,
 * and the input helpers send real keyboard and mouse input, then pump so that its effects have
 * arrived when they return.
 */
#include "host_harness.hpp"

#include "environment_options.hpp"
#include "startup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace tansy::win32::testing {
namespace {

// Lives on the stack of the function that runs the host, which is given a plain pointer to it, so
// it must outlast the run.
class Observer final : public HostObserver {
  public:
    Observer(std::shared_ptr<EngineState> state, Body body)
        : m_events(std::move(state)), m_body(std::move(body)) {}
    void on_web_view_ready(HWND main, HWND view) override {
        // The body runs for the first web view; one made again after the engine died is its own.
        if (m_ran) return;
        // Set before the body runs: the body may pump messages, and a second web view could become
        // ready while it is still running.
        m_ran = true;
        // An empty body is allowed, and calling an empty std::function would throw. The close
        // below is posted, not sent, so it is handled after this callback has returned.
        if (m_body) m_body(main, view, m_events);
        // Every run ends as the user would end it, unless the body ended it first.
        if (IsWindow(main)) PostMessageW(main, WM_CLOSE, 0, 0);
    }

  private:
    Events m_events;
    Body m_body;
    bool m_ran = false;
};

}  // namespace

// Without an engine of the test's own, one is made from `state`. The events given to the body use
// `state` in either case.
int run_with_double(const std::shared_ptr<EngineState>& state, Body body,
                    const std::optional<Engine>& engine, int show_command, const Desktop& desktop,
                    const HostSettings& settings) {
    Observer observer(state, std::move(body));
    return run_web_view_host(build_shell_context(), engine ? *engine : make_engine(state),
                             &observer, show_command, desktop, settings);
}

// Here run_shell supplies the context and turns the run into an exit code. The capture of standard
// error starts before it and is read after it, so it covers the whole run.
std::pair<int, std::string> run_program(const std::shared_ptr<EngineState>& state, Body body,
                                        Engine engine, const Desktop& desktop) {
    ::testing::internal::CaptureStderr();
    Observer observer(state, std::move(body));
    const int code = run_shell([&](ShellContext context) {
        return run_web_view_host(std::move(context), engine, &observer, SW_SHOWNORMAL, desktop);
    });
    return {code, ::testing::internal::GetCapturedStderr()};
}

HWND main_window() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM found) {
            // A title is cut to 15 characters, which cannot make a longer one match: the whole of
            // it must be "tansy1". TRUE goes on to the next window, FALSE stops the search.
            wchar_t title[16] = {};
            GetWindowTextW(window, title, 16);
            if (std::wstring_view(title) != L"tansy1") return TRUE;
            *reinterpret_cast<HWND*>(found) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

TestWindow::TestWindow(RECT place) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"tansy-test-window";
    // For a second window this fails because the class is already registered, and the first
    // registration serves.
    RegisterClassExW(&window_class);
    m_window = CreateWindowExW(0, window_class.lpszClassName, L"tansy-test",
                               WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, place.left, place.top,
                               place.right - place.left, place.bottom - place.top, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    ShowWindow(m_window, SW_SHOWNORMAL);
    SetForegroundWindow(m_window);
    // The condition never holds, so this simply handles messages for 200 ms, letting the window be
    // shown and activated.
    pump_until([] { return false; }, 200);
}

TestWindow::~TestWindow() {
    DestroyWindow(m_window);
}

namespace {

// Handles the thread's messages until `done` or the time is up. A quit ends it with its code,
// and goes back on the queue for whatever loop is to end with it.
std::optional<int> pump(const std::function<bool()>& done, ULONGLONG milliseconds) {
    // The time is checked between messages, so one slow handler can overrun it. With 0
    // milliseconds no message is handled.
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    while (!done() && GetTickCount64() < deadline) {
        MSG message{};
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            Sleep(10);
            continue;
        }
        // Returning at once matters: the quit has just been posted again, and another turn of this
        // loop would only take it off once more.
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return static_cast<int>(message.wParam);
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return std::nullopt;
}

}  // namespace

// The condition is asked again at the end, so one that came true with the last message counts,
// even after a quit. `done` must therefore bear being called repeatedly.
bool pump_until(const std::function<bool()>& done, ULONGLONG milliseconds) {
    pump(done, milliseconds);
    return done();
}

std::optional<int> pump_until_quit(ULONGLONG milliseconds) {
    return pump([] { return false; }, milliseconds);
}

// Whole entries are compared: "Navigate" does not count an entry that goes on with an address in
// brackets.
std::size_t count(const Log& log, std::string_view call) {
    return static_cast<std::size_t>(std::ranges::count(log, call));
}

std::wstring text_of(HWND window) {
    // One more than the length leaves room for the terminator: "Wait" gets 5 characters, 4 are
    // copied, and the text is cut to 4. The reported length may exceed the real one, so the copied
    // count decides.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Children are tried from the top of the Z order down; hidden ones and those without text are
// passed over.
HWND shown_notice(HWND main) {
    for (HWND child = GetWindow(main, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsWindowVisible(child) && GetWindowTextLengthW(child) > 0) return child;
    }
    return nullptr;
}

std::vector<HWND> buttons_of(HWND window) {
    std::vector<HWND> buttons;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[16] = {};
        GetClassNameW(child, name, 16);
        if (std::wstring_view(name) == L"Button") buttons.push_back(child);
    }
    // Children come last made first in the order of their windows.
    std::ranges::sort(buttons, {}, [](HWND button) { return GetDlgCtrlID(button); });
    return buttons;
}

// The input goes to the foreground window, so the window under test must be active first.
void press(WORD key) {
    INPUT inputs[2] = {};
    inputs[0].type = inputs[1].type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = inputs[1].ki.wVk = key;
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, inputs, sizeof(INPUT));
    pump_until([] { return false; }, 300);
}

void click(HWND window) {
    POINT before{};
    GetCursorPos(&before);
    const RECT area = [&] {
        RECT rect{};
        GetWindowRect(window, &rect);
        return rect;
    }();
    // Both are screen coordinates: edges at 200 and 600 give 400. Whatever window lies on top at
    // that point gets the click.
    SetCursorPos((area.left + area.right) / 2, (area.top + area.bottom) / 2);
    INPUT inputs[2] = {};
    inputs[0].type = inputs[1].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, inputs, sizeof(INPUT));
    // The click is handled before the pointer goes back, so code that asks for the pointer's
    // position meanwhile still finds it on the window.
    pump_until([] { return false; }, 500);
    SetCursorPos(before.x, before.y);
}

Log without_following(const Log& log) {
    Log result;
    std::ranges::copy_if(log, std::back_inserter(result), [](const std::string& call) {
        return call != "put_Bounds" && call != "NotifyParentWindowPositionChanged";
    });
    return result;
}

RECT client_rect(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    return rect;
}

RECT window_rect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

// The function shares the list itself, not this object, so its copies all add to the same list and
// may outlive the object.
RaiseNotification HeardNotifications::raise() const {
    return [heard = m_heard](IRawElementProviderSimple* element, int kind, int processing,
                             BSTR text, BSTR activity) -> HRESULT {
        // A null BSTR stands for an empty string, so it is replaced before the conversion.
        Notification notification{.kind = kind,
                                  .processing = processing,
                                  .text = narrow(text ? text : L""),
                                  .activity = narrow(activity ? activity : L"")};
        VARIANT live{};
        constexpr PROPERTYID kLiveSetting = 30135;
        // `live` keeps its -1 when there is no element, the property cannot be read or it is no
        // integer, which tells "unknown" from a setting of 0.
        if (element && SUCCEEDED(element->GetPropertyValue(kLiveSetting, &live)) &&
            live.vt == VT_I4) {
            notification.live = live.lVal;
        }
        heard->push_back(std::move(notification));
        return S_OK;
    };
}

}  // namespace tansy::win32::testing
