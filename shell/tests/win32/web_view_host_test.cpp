// The Windows host with its real window and message loop, and the engine's recording double in
// place of WebView2.
#include "web_view_host.hpp"
#include "bridge_scripts.hpp"
#include "engine_double.hpp"
#include "environment_options.hpp"
#include "page_recovery.hpp"
#include "startup.hpp"

#include <shlobj.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <span>

#ifndef TANSY_PAGE_FILE
#error "the build passes the page file's path as TANSY_PAGE_FILE"
#endif

namespace tansy::win32::testing {
namespace {

using nlohmann::json;
using Body = std::function<void(HWND main, HWND view, Events& events)>;

class Observer final : public HostObserver {
  public:
    Observer(std::shared_ptr<EngineState> state, Body body)
        : m_events(std::move(state)), m_body(std::move(body)) {}
    void on_web_view_ready(HWND main, HWND view) override {
        // The body runs for the first web view; one made again after the engine died is its own.
        if (m_ran) return;
        m_ran = true;
        if (m_body) m_body(main, view, m_events);
        // Every run ends as the user would end it, unless the body ended it first.
        if (IsWindow(main)) PostMessageW(main, WM_CLOSE, 0, 0);
    }

  private:
    Events m_events;
    Body m_body;
    bool m_ran = false;
};

// Runs the host until its window is gone; `body` runs inside the loop once the web view is ready.
int run_with_double(const std::shared_ptr<EngineState>& state, Body body = {},
                    const std::optional<Engine>& engine = std::nullopt,
                    int show_command = SW_SHOWNORMAL) {
    Observer observer(state, std::move(body));
    return run_web_view_host(build_shell_context(), engine ? *engine : make_engine(state),
                             &observer, show_command);
}

// The program's main window, while its web view is being made.
HWND main_window() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM found) {
            wchar_t title[16] = {};
            GetWindowTextW(window, title, 16);
            if (std::wstring_view(title) != L"tansy1") return TRUE;
            *reinterpret_cast<HWND*>(found) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// As the process would end: the exit code and what went to the standard error stream.
std::pair<int, std::string> run_program(const std::shared_ptr<EngineState>& state, Body body,
                                        Engine engine) {
    ::testing::internal::CaptureStderr();
    Observer observer(state, std::move(body));
    const int code = run_shell([&](ShellContext context) {
        return run_web_view_host(std::move(context), engine, &observer);
    });
    return {code, ::testing::internal::GetCapturedStderr()};
}

// Runs the thread's messages, as the host's loop would, until `done` holds or `milliseconds` pass.
// A quit message is left for the host's loop.
bool pump_until(const std::function<bool()>& done, ULONGLONG milliseconds = 5000) {
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    while (!done() && GetTickCount64() < deadline) {
        MSG message{};
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            Sleep(10);
            continue;
        }
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return done();
}

std::size_t count(const Log& log, std::string_view call) {
    return static_cast<std::size_t>(std::ranges::count(log, call));
}

std::wstring text_of(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The visible child of the main window that tells the user something, as a reader of the
// window's text finds it; none when nothing is told.
HWND shown_notice(HWND main) {
    for (HWND child = GetWindow(main, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsWindowVisible(child) && GetWindowTextLengthW(child) > 0) return child;
    }
    return nullptr;
}

// A click of the left mouse button in the middle of `window`, as the user's. The pointer goes back
// where it was: the session has no window manager, and keys go to the window under the pointer,
// which the tests that press keys expect to be where they left it.
void click(HWND window) {
    POINT before{};
    GetCursorPos(&before);
    const RECT area = [&] {
        RECT rect{};
        GetWindowRect(window, &rect);
        return rect;
    }();
    SetCursorPos((area.left + area.right) / 2, (area.top + area.bottom) / 2);
    INPUT inputs[2] = {};
    inputs[0].type = inputs[1].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, inputs, sizeof(INPUT));
    pump_until([] { return false; }, 500);
    SetCursorPos(before.x, before.y);
}

std::string page_file() {
    // Wine reaches the build machine's files through drive Z:.
    std::string path = TANSY_PAGE_FILE;
    if (path.starts_with('/')) path = "Z:" + path;
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::wstring local_app_data() {
    CoTaskString path;
    EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, path.put()), S_OK);
    return std::wstring(path.view());
}

// The log without the calls that follow the window's moves and sizes, which the system may send
// at any time.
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

bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The icon's colour pixels, 32 bits each in the system's blue, green, red, alpha order.
std::vector<std::uint8_t> icon_pixels(HICON icon) {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return {};
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = WindowIcon::kWidth;
    format.bmiHeader.biHeight = -WindowIcon::kHeight;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> pixels(WindowIcon::kBytes);
    HDC screen = GetDC(nullptr);
    GetDIBits(screen, info.hbmColor, 0, WindowIcon::kHeight, pixels.data(), &format,
              DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return pixels;
}

// The colour `window` paints its background in, before anything is drawn over it.
COLORREF background_of(HWND window) {
    HDC screen = GetDC(window);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP canvas = CreateCompatibleBitmap(screen, 8, 8);
    const HGDIOBJ previous = SelectObject(memory, canvas);
    RECT all{0, 0, 8, 8};
    FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0);
    const COLORREF colour = GetPixel(memory, 4, 4);
    SelectObject(memory, previous);
    DeleteObject(canvas);
    DeleteDC(memory);
    ReleaseDC(window, screen);
    return colour;
}

std::vector<std::uint8_t> icon_bgra() {
    const std::span<const std::uint8_t, WindowIcon::kBytes> rgba = default_icon_rgba();
    std::vector<std::uint8_t> bgra(rgba.begin(), rgba.end());
    for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    return bgra;
}

TEST(WebViewHost, MakesTheWebViewInOrderWithTheConfiguredSettings) {
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(state), 0);

    const Log expected = {
        "CreateCoreWebView2EnvironmentWithOptions",
        "CreateCoreWebView2ControllerOptions",
        "CreateCoreWebView2ControllerWithOptions",
        "get_CoreWebView2",
        "get_Profile",
        "put_PreferredColorScheme(LIGHT)",
        "get_Settings",
        "put_IsStatusBarEnabled(FALSE)",
        "put_AreDefaultContextMenusEnabled(TRUE)",
        "put_IsZoomControlEnabled(FALSE)",
        "put_AreDevToolsEnabled(FALSE)",
        "put_IsScriptEnabled(TRUE)",
        "put_IsGeneralAutofillEnabled(TRUE)",
        "put_IsPinchZoomEnabled(FALSE)",
        "put_IsSwipeNavigationEnabled(FALSE)",
        "put_IsNonClientRegionSupportEnabled(TRUE)",
        "add_WindowCloseRequested",
        "add_ContentLoading",
        "add_NavigationCompleted",
        "add_NavigationStarting",
        "add_NewWindowRequested",
        "add_PermissionRequested",
        "add_ProcessFailed",
        "AddScriptToExecuteOnDocumentCreated",
        "add_WebMessageReceived",
        "AddWebResourceRequestedFilterWithRequestSourceKinds(http://tansy.*, 0, 0xFFFFFFFF)",
        "add_WebResourceRequested",
        "AddScriptToExecuteOnDocumentCreated",
        "AddScriptToExecuteOnDocumentCreated",
        "AddScriptToExecuteOnDocumentCreated",
        "AddScriptToExecuteOnDocumentCreated",
        "AddScriptToExecuteOnDocumentCreated",
        "Navigate(http://tansy.localhost/index.html)",
        "put_IsVisible(TRUE)",
        "MoveFocus(PROGRAMMATIC)",
        "add_GotFocus",
        "add_LostFocus",
        "add_ContainsFullScreenElementChanged",
    };
    Log made = without_following(state->log);
    // What the window's messages add after creation (focus, the closing) is not creation.
    ASSERT_GE(made.size(), expected.size());
    made.resize(expected.size());
    EXPECT_EQ(made, expected);
    EXPECT_EQ(without_following(state->log).back(), "Close");
}

TEST(WebViewHost, MakesTheEnvironmentWithItsOptions) {
    const auto state = std::make_shared<EngineState>();
    const ShellContext context = build_shell_context();
    const std::wstring data_folder =
        local_app_data() + L"\\" + widen(context.config.identity.identifier);
    RemoveDirectoryW(data_folder.c_str());
    EXPECT_EQ(run_with_double(state), 0);

    EXPECT_EQ(state->browser_arguments,
              L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"
              L" --autoplay-policy=no-user-gesture-required");
    EXPECT_EQ(state->browser_arguments.size(), 62u + 43u);
    EXPECT_TRUE(state->browser_folder.empty());
    ASSERT_TRUE(state->data_folder_given);
    EXPECT_EQ(state->data_folder, data_folder);
    const DWORD attributes = GetFileAttributesW(data_folder.c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(state->browser_extensions, FALSE);
    EXPECT_EQ(state->target_version, L"144.0.3719.77");

    wchar_t language[LOCALE_NAME_MAX_LENGTH] = {};
    ASSERT_GT(LCIDToLocaleName(GetUserDefaultUILanguage(), language, LOCALE_NAME_MAX_LENGTH,
                               LOCALE_ALLOW_NEUTRAL_NAMES),
              1);
    EXPECT_EQ(state->language, language);
}

TEST(WebViewHost, AddsTheBridgeScriptsWithTheWebViewTransport) {
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(state), 0);
    const std::vector<std::string> scripts = page_scripts({
        .channel = "window.chrome.webview",
        .window_label = "main",
        .webview_label = "main",
        .paths = {.separator = "\\", .delimiter = ";"},
    });
    ASSERT_EQ(state->scripts.size(), scripts.size());
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        EXPECT_EQ(state->scripts[i], widen(scripts[i])) << "script " << i + 1;
    }
}

TEST(WebViewHost, AnswersPageRequestsFromThePageStore) {
    const std::string page = page_file();
    ASSERT_FALSE(page.empty());
    const auto state = std::make_shared<EngineState>();
    const std::vector<std::pair<std::wstring, std::wstring>> requests = {
        {L"http://tansy.localhost/index.html", L"GET"},
        {L"http://tansy.localhost/", L"GET"},
        {L"http://tansy.localhost/missing?x=1#top", L"GET"},
        {L"http://tansy.example/other", L"POST"},
    };
    EXPECT_EQ(run_with_double(
                  state,
                  [&](HWND, HWND, Events& events) {
                      for (const auto& [uri, method] : requests) {
                          const std::optional<Response> response = events.request(uri, method);
                          ASSERT_TRUE(response) << narrow(uri);
                          EXPECT_EQ(response->status, 200) << narrow(uri);
                          EXPECT_EQ(response->reason, L"OK");
                          EXPECT_EQ(response->headers,
                                    L"Access-Control-Allow-Origin: http://tansy.localhost\r\n"
                                    L"Content-Type: text/html\r\n");
                          EXPECT_TRUE(response->body == page) << narrow(uri);
                      }
                  }),
              0);
}

TEST(WebViewHost, RefusesNewWindowsAndAllowsEveryNavigation) {
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(state,
                              [&](HWND, HWND, Events& events) {
                                  EXPECT_TRUE(events.new_window(L"https://example.org/"));
                                  EXPECT_FALSE(events.navigation_starting(L"https://example.org/"));
                                  EXPECT_FALSE(events.navigation_starting(
                                      L"http://tansy.localhost/index.html"));
                                  EXPECT_FALSE(events.navigation_starting(L"not an address"));
                              }),
              0);
}

TEST(WebViewHost, TheWebViewFollowsTheWindowAndItsFullScreen) {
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

// One save starts two downloads, and the engine asks before a page's second one: the program's own
// page may, and nothing else changes.
TEST(WebViewHost, ThePagesOwnOriginMayDownloadBothFilesOfASave) {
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

TEST(WebViewHost, OpensTheMainWindowAsConfigured) {
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(state,
                              [&](HWND main, HWND view, Events&) {
                                  wchar_t title[32] = {};
                                  GetWindowTextW(main, title, 32);
                                  EXPECT_STREQ(title, L"tansy1");
                                  const UINT dpi = GetDpiForWindow(main);
                                  const RECT client = client_rect(main);
                                  EXPECT_EQ(client.right, MulDiv(800, dpi, 96));
                                  EXPECT_EQ(client.bottom, MulDiv(600, dpi, 96));
                                  const LONG_PTR style = GetWindowLongPtrW(main, GWL_STYLE);
                                  EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
                                  EXPECT_TRUE(IsWindowVisible(main));
                                  EXPECT_EQ(icon_pixels(reinterpret_cast<HICON>(
                                                SendMessageW(main, WM_GETICON, ICON_BIG, 0))),
                                            icon_bgra());
                                  // Until the page paints, the window shows the page's own
                                  // dark background rather than a white flash.
                                  EXPECT_EQ(background_of(main), RGB(0x1a, 0x08, 0x00));
                                  EXPECT_EQ(background_of(view), RGB(0x1a, 0x08, 0x00));
                              }),
              0);
}

TEST(WebViewHost, ThePagesCloseRequestTakesOnlyTheWebView) {
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(state,
                              [&](HWND main, HWND view, Events& events) {
                                  events.close_requested();
                                  EXPECT_FALSE(IsWindow(view));
                                  EXPECT_TRUE(IsWindow(main));
                              }),
              0);
}

TEST(WebViewHost, AFaultInAnEventHandlerEndsTheProgramWithItsMessage) {
    const auto state = std::make_shared<EngineState>();
    state->response_failure = E_OUTOFMEMORY;
    const auto [code, errors] = run_program(
        state,
        [](HWND, HWND, Events& events) { events.request(L"http://tansy.localhost/index.html"); },
        make_engine(state));
    EXPECT_EQ(code, kExitFatal);
    EXPECT_EQ(errors, "CreateWebResourceResponse failed: 0x8007000E\n");
}

TEST(WebViewHost, CreationFailsWhenTheLoopEndsOrTheEngineFails) {
    {
        // Without the runtime nothing of the engine is touched.
        const auto state = std::make_shared<EngineState>();
        Engine engine = make_engine(state);
        engine.require_runtime = [] { throw SetupError("the WebView2 Runtime is not installed"); };
        const auto [code, errors] = run_program(state, {}, engine);
        EXPECT_EQ(code, kExitFatal);
        EXPECT_EQ(errors, "Failed to setup app: the WebView2 Runtime is not installed\n");
        EXPECT_TRUE(state->log.empty());
    }
    {
        // A quit message while the engine is still making the environment.
        const auto state = std::make_shared<EngineState>();
        Engine engine = make_engine(state);
        engine.create_environment = [](auto...) {
            PostQuitMessage(0);
            return S_OK;
        };
        const auto [code, errors] = run_program(state, {}, engine);
        EXPECT_EQ(code, kExitFatal);
        EXPECT_EQ(errors,
                  "Failed to setup app: the message loop ended while waiting for the web view's "
                  "environment\n");
    }
    {
        const auto state = std::make_shared<EngineState>();
        Engine engine = make_engine(state);
        engine.create_environment = [](auto...) {
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        };
        const auto [code, errors] = run_program(state, {}, engine);
        EXPECT_EQ(code, kExitFatal);
        EXPECT_EQ(errors,
                  "Failed to setup app: CreateCoreWebView2EnvironmentWithOptions failed: "
                  "0x80070002\n");
    }
}

// A shortcut set to start minimized, a window minimized or disabled while the engine starts: the
// engine refuses to move the focus into a window that cannot take it, and the program goes on.
// The page gets the focus once the window is back and active.
TEST(WebViewHost, AWindowThatCannotTakeTheFocusIsNoFault) {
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
                          EXPECT_NE(
                              std::ranges::find(state->log, "MoveFocus(PROGRAMMATIC) refused"),
                              state->log.end());
                          const std::optional<Response> page =
                              events.request(L"http://tansy.localhost/index.html");
                          ASSERT_TRUE(page);
                          EXPECT_EQ(page->status, 200);
                          each.back(main);
                          EXPECT_FALSE(IsIconic(main));
                          EXPECT_EQ(GetFocus(), state->engine_window);
                      },
                      engine, each.show_command),
                  0);
    }
}

// The process that runs the page ended or hangs: the page is loaded again and the user is told, in
// a bar over the page that takes no focus and goes with a click. Other processes come back by
// themselves.
TEST(WebViewHost, APageWhoseProcessStoppedIsLoadedAgainAndTheUserTold) {
    const std::wstring reloaded = widen(PageRecovery::message(PageRecovery::Action::reload));
    const struct {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind;
        bool reloads;
    } cases[] = {
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, true},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, true},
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

TEST(WebViewHost, APageThatKeepsStoppingIsGivenUp) {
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
TEST(WebViewHost, AWebViewWhoseEngineEndedIsMadeAgain) {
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

TEST(WebViewHost, AWebViewThatCannotBeMadeAgainEndsTheProgramAsAtStart) {
    const auto state = std::make_shared<EngineState>();
    Engine engine = make_engine(state);
    engine.create_environment = [make = engine.create_environment, made = 0](auto... args) mutable {
        return ++made == 1 ? make(args...) : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    };
    const auto [code, errors] = run_program(
        state,
        [](HWND, HWND, Events& events) {
            events.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
            pump_until([] { return false; });
        },
        engine);
    EXPECT_EQ(code, kExitFatal);
    EXPECT_EQ(errors,
              "Failed to setup app: CreateCoreWebView2EnvironmentWithOptions failed: 0x80070002\n");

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

// The missing-runtime dialog's link is opened by the shell, which needs COM on the thread before it
// is asked.
TEST(WebViewHost, TheRuntimeIsAskedForInTheThreadsApartment) {
    const auto state = std::make_shared<EngineState>();
    Engine engine = make_engine(state);
    bool asked = false;
    HRESULT apartment = E_FAIL;
    APTTYPE apartment_type{};
    engine.require_runtime = [&] {
        asked = true;
        APTTYPEQUALIFIER qualifier{};
        apartment = CoGetApartmentType(&apartment_type, &qualifier);
        throw ShownSetupError("the WebView2 Runtime is not installed");
    };
    const auto [code, errors] = run_program(state, {}, engine);
    EXPECT_EQ(code, kExitFatal);
    ASSERT_TRUE(asked);
    EXPECT_EQ(apartment, S_OK);
    EXPECT_TRUE(apartment_type == APTTYPE_MAINSTA || apartment_type == APTTYPE_STA);
}

TEST(WebViewHost, CarriesCommandsThroughWebMessages) {
    struct Case {
        std::wstring source;
        std::string command;
        bool granted;
        std::string refusal;
    };
    const std::string own = "http://tansy.localhost";
    const std::vector<Case> cases = {
        {L"http://tansy.localhost/index.html", "app.name", true, ""},
        {L"http://tansy.localhost/index.html", "window.inner_size", true, ""},
        {L"http://tansy.localhost/index.html", "window.set_title", false,
         "window.set_title not allowed on window main from origin http://tansy.localhost"},
        {L"http://tansy.localhost/index.html", "greet", false, "Command greet not found"},
        {L"https://example.org/page", "app.name", false,
         "app.name not allowed on window main from origin https://example.org"},
        {L"", "app.name", false, "app.name not allowed on window main from an unverified origin"},
    };
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(
        run_with_double(
            state,
            [&](HWND main, HWND, Events& events) {
                for (const Case& each : cases) {
                    const json message = {{"cmd", each.command},
                                          {"callback", 7},
                                          {"error", 8},
                                          {"payload", json::object()}};
                    state->executed_scripts.clear();
                    events.web_message(each.source, widen(message.dump()));
                    ASSERT_EQ(state->executed_scripts.size(), 1u) << each.command;
                    json answer;
                    if (!each.granted) {
                        answer = {{"callback", 8}, {"payload", each.refusal}};
                    } else if (each.command == "app.name") {
                        answer = {{"callback", 7}, {"payload", "tansyfold"}};
                    } else {
                        const RECT client = client_rect(main);
                        answer = {
                            {"callback", 7},
                            {"payload", {{"width", client.right}, {"height", client.bottom}}}};
                    }
                    EXPECT_EQ(
                        state->executed_scripts.front(),
                        widen(answer_script(answer.dump(), each.granted ? own : std::string())))
                        << each.command;
                }
                // Not a command message: nothing to answer.
                state->executed_scripts.clear();
                events.web_message(L"http://tansy.localhost/index.html", L"hello");
                EXPECT_TRUE(state->executed_scripts.empty());
            }),
        0);
}

// Any document can post messages, nested as deep as it likes. What comes from another origin is
// refused before its arguments are looked at; nothing is read deeper than the bridge ever sends.
TEST(WebViewHost, ADeeplyNestedMessageIsRefusedWithoutHarm) {
    const auto nested = [](std::size_t depth) {
        return std::wstring(depth, L'[') + std::wstring(depth, L']');
    };
    const auto message = [](const std::wstring& payload) {
        return LR"({"cmd":"app.name","callback":7,"error":8,"payload":{"deep":)" + payload + L"}}";
    };
    const std::string own = "http://tansy.localhost";
    const struct {
        const char* name;
        std::wstring source;
        std::size_t depth;
        json answer;
        std::string origin;
    } cases[] = {
        {"foreign, a million deep",
         L"https://example.org/",
         1'000'000,
         {{"callback", 8},
          {"payload", "app.name not allowed on window main from origin https://example.org"}},
         ""},
        {"own, a million deep",
         L"http://tansy.localhost/index.html",
         1'000'000,
         {{"callback", 8}, {"payload", "app.name: the arguments are nested too deeply"}},
         ""},
        {"own, as deep as the bridge reads",
         L"http://tansy.localhost/index.html",
         60,
         {{"callback", 7}, {"payload", "tansyfold"}},
         own},
    };
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(state,
                              [&](HWND, HWND, Events& events) {
                                  for (const auto& each : cases) {
                                      state->executed_scripts.clear();
                                      events.web_message(each.source, message(nested(each.depth)));
                                      ASSERT_EQ(state->executed_scripts.size(), 1u) << each.name;
                                      EXPECT_EQ(
                                          state->executed_scripts.front(),
                                          widen(answer_script(each.answer.dump(), each.origin)))
                                          << each.name;
                                  }
                              }),
              0);
}

TEST(WebViewHost, WindowChangesReachThePagesListenersUntilTheNextDocument) {
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(
        run_with_double(
            state,
            [&](HWND main, HWND, Events& events) {
                const json listen = {
                    {"cmd", "event.listen"},
                    {"callback", 1},
                    {"error", 2},
                    {"payload", {{"event", "window:resized"}, {"target", "main"}, {"handler", 9}}}};
                events.web_message(L"http://tansy.localhost/index.html", widen(listen.dump()));
                ASSERT_EQ(state->executed_scripts.size(), 1u);
                const json listener_id = 1;
                EXPECT_EQ(
                    state->executed_scripts.back(),
                    widen(answer_script(json({{"callback", 1}, {"payload", listener_id}}).dump(),
                                        "http://tansy.localhost")));

                SetWindowPos(main, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER);
                const RECT client = client_rect(main);
                const json event = {
                    {"event", "window:resized"},
                    {"id", listener_id},
                    {"payload", {{"width", client.right}, {"height", client.bottom}}}};
                ASSERT_FALSE(state->executed_scripts.empty());
                EXPECT_EQ(state->executed_scripts.back(),
                          widen(answer_script(json({{"callback", 9}, {"payload", event}}).dump(),
                                              "http://tansy.localhost")));

                // A new document has none of the old one's listeners.
                events.content_loading();
                state->executed_scripts.clear();
                SetWindowPos(main, nullptr, 0, 0, 720, 520, SWP_NOMOVE | SWP_NOZORDER);
                EXPECT_TRUE(state->executed_scripts.empty());
            }),
        0);
}

}  // namespace
}  // namespace tansy::win32::testing
