#include "web_view_host.hpp"

#include "bridge.hpp"
#include "creation_failures.hpp"
#include "data_folder.hpp"
#include "desktop.hpp"
#include "engine_processes.hpp"
#include "environment_options.hpp"
#include "faults.hpp"
#include "gdi.hpp"
#include "main_window.hpp"
#include "navigation_rules.hpp"
#include "notice_bar.hpp"
#include "page_recovery.hpp"
#include "page_requests.hpp"
#include "saves.hpp"
#include "startup.hpp"
#include "view_events.hpp"
#include "web_view.hpp"

#include <cstdio>
#include <cwchar>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tansy::win32 {
namespace {

// Posted to the thread's own queue before the loop starts: the loop's first ready signal.
constexpr UINT kCreateWebView = WM_APP + 1;
constexpr wchar_t kViewWindowClass[] = L"tansyfold-web-view";
// Making the web view fails now and then for a passing cause (a runtime update that removed the
// version an environment used): it is made this many times, each from a new environment, before
// its failure counts.
constexpr int kCreationTries = 3;

// The colour the engine shows under the page until the page paints: the page's own, not white.
COREWEBVIEW2_COLOR page_background() {
    return {255, GetRValue(kPageBackground), GetGValue(kPageBackground),
            GetBValue(kPageBackground)};
}

// The engine reads the colour from this variable when it starts, before anything is drawn; set
// through the web view's options alone it can still show white for a moment.
void tell_engine_the_background() {
    const COREWEBVIEW2_COLOR colour = page_background();
    wchar_t value[16];
    std::swprintf(value, std::size(value), L"%02X%02X%02X%02X", colour.A, colour.R, colour.G,
                  colour.B);
    SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", value);
}

// The thread's single-threaded apartment, left when the host is done with COM.
class Apartment {
  public:
    Apartment() = default;
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    ~Apartment() {
        if (m_entered) CoUninitialize();
    }
    void enter() {
        const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        check_setup(result, "CoInitializeEx");
        m_entered = true;
    }

  private:
    bool m_entered = false;
};

// The web view in the main window: its data folder, its making and its settings; the parts that
// answer the engine's events and the page's requests are held here and set up in the order the
// page relies on.
class WebViewHost final {
  public:
    WebViewHost(const ShellContext& context, const Engine& engine, const Desktop& desktop,
                const HostSettings& settings, HostObserver* observer, FaultHolder& faults,
                MainWindow& window)
        : m_context(context),
          m_engine(engine),
          m_desktop(desktop),
          m_settings(settings),
          m_observer(observer),
          m_faults(faults),
          m_window(window),
          m_notice(window.handle(), desktop),
          m_saves(context, faults, m_notice, desktop,
                  {.stall = settings.save_stall, .end_shown_for = settings.save_end_shown_for}),
          m_bridge(context, window, m_web_view),
          m_events(context, faults, window, m_web_view, m_bridge, m_notice,
                   [this] { make_again(); }),
          m_processes(
              faults, window, m_web_view, m_bridge, m_notice, [this] { m_saves.engine_ended(); },
              [this] { m_events.make_again_later(); }, [this] { m_events.move_focus(); }) {
        // The saves end before the web view does: once its controller is closed, the engine
        // tells nothing more of their downloads, and another copy of the program that shares
        // its browser process would keep them writing.
        window.before_close([this] { close_saves(); });
    }

    ~WebViewHost() {
        m_window.before_close({});
        // A quit message ended the loop with the window still there.
        close_saves();
        if (m_web_view.controller) m_web_view.controller->Close();
        if (m_web_view.window && IsWindow(m_web_view.window)) {
            SetWindowLongPtrW(m_web_view.window, GWLP_USERDATA, 0);
            DestroyWindow(m_web_view.window);
        }
    }
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    // Makes the web view. False when the loop was asked to end meanwhile (the window closed, a
    // quit message): the quit is left for the loop to end with. Throws SetupError when the web
    // view cannot be made.
    bool create();

  private:
    // After the engine's browser process ended: the web view once more, in a window of its own.
    void make_again();
    // The program ends: the saves that run are cancelled, within the grace time.
    void close_saves();

    template <typename Result>
    struct Completion {
        bool done = false;
        HRESULT error = S_OK;
        ComPtr<Result> result;
    };
    // One try at the controller: the step that made it, and how it ended.
    struct ControllerTry {
        const char* step;
        HRESULT result;
    };

    // Runs the thread's messages until `completion` is done. False when the loop was asked to end
    // meanwhile, or the window is gone.
    template <typename Result>
    [[nodiscard]] bool wait_for(const Completion<Result>& completion);
    [[nodiscard]] bool make_environment();
    [[nodiscard]] std::optional<ControllerTry> make_controller();
    void make_view_window();
    void drop_view_window();
    void apply_settings();
    void add_handlers_and_scripts();

    static LRESULT CALLBACK view_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    const ShellContext& m_context;
    const Engine& m_engine;
    const Desktop& m_desktop;
    const HostSettings m_settings;
    HostObserver* m_observer;
    FaultHolder& m_faults;
    MainWindow& m_window;

    WebView m_web_view;
    NoticeBar m_notice;
    Saves m_saves;
    Bridge m_bridge;
    ViewEvents m_events;
    EngineProcesses m_processes;
    std::optional<std::wstring> m_data_folder;  // made at the first creation
    bool m_making = false;
    bool m_closing = false;
};

template <typename Result>
bool WebViewHost::wait_for(const Completion<Result>& completion) {
    MSG message{};
    while (!completion.done) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == -1) {
            throw SetupError("the message loop failed while the web view was made: error " +
                             std::to_string(GetLastError()));
        }
        if (got == 0) {
            // The quit is the loop's, not this wait's: it goes back, with its exit code, for the
            // loop to end with. A fault that asked for it ends the program as it would have.
            PostQuitMessage(static_cast<int>(message.wParam));
            m_faults.rethrow();
            return false;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    m_faults.rethrow();
    // A window closed meanwhile takes with it what was being made for it: the engine ends that
    // with E_ABORT before the window is gone.
    return m_window.exists();
}

bool WebViewHost::make_environment() {
    const WindowConfig& config = m_context.config.main_window();
    auto environment = std::make_shared<Completion<ICoreWebView2Environment>>();
    const auto options = make_com<EnvironmentOptions>(EnvironmentSettings{
        .browser_arguments = widen(config.extra_browser_arguments.value_or(
            m_context.config.origin.windows_browser_arguments)),
        .language = user_interface_language(),
        .target_version = m_engine.target_version,
        .browser_extensions = config.browser_extensions,
    });
    const HRESULT started = m_engine.create_environment(
        nullptr, m_data_folder->c_str(), options.get(),
        make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [environment](HRESULT error, ICoreWebView2Environment* made) {
                environment->done = true;
                environment->error = error;
                environment->result = ComPtr<ICoreWebView2Environment>::share(made);
                return S_OK;
            })
            .get());
    const char* step = "CreateCoreWebView2EnvironmentWithOptions";
    if (FAILED(started)) throw SetupError(creation_failure(step, started, *m_data_folder));
    if (!wait_for(*environment)) return false;
    if (FAILED(environment->error)) {
        throw SetupError(creation_failure(step, environment->error, *m_data_folder));
    }
    if (!environment->result) throw SetupError("the web view's environment delivered nothing");
    m_web_view.environment = environment->result;
    return true;
}

std::optional<WebViewHost::ControllerTry> WebViewHost::make_controller() {
    auto controller = std::make_shared<Completion<ICoreWebView2Controller>>();
    const auto controller_done =
        make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [controller](HRESULT error, ICoreWebView2Controller* made) {
                controller->done = true;
                controller->error = error;
                controller->result = ComPtr<ICoreWebView2Controller>::share(made);
                return S_OK;
            });
    ControllerTry made{"CreateCoreWebView2Controller", S_OK};
    if (const auto environment10 = m_web_view.environment.query<ICoreWebView2Environment10>()) {
        ComPtr<ICoreWebView2ControllerOptions> controller_options;
        check_setup(environment10->CreateCoreWebView2ControllerOptions(controller_options.put()),
                    "CreateCoreWebView2ControllerOptions");
        if (const auto options3 = controller_options.query<ICoreWebView2ControllerOptions3>()) {
            check_setup(options3->put_DefaultBackgroundColor(page_background()),
                        "put_DefaultBackgroundColor");
        }
        made.step = "CreateCoreWebView2ControllerWithOptions";
        made.result = environment10->CreateCoreWebView2ControllerWithOptions(
            m_web_view.window, controller_options.get(), controller_done.get());
    } else {
        made.result = m_web_view.environment->CreateCoreWebView2Controller(m_web_view.window,
                                                                           controller_done.get());
    }
    if (FAILED(made.result)) return made;
    if (!wait_for(*controller)) return std::nullopt;
    made.result = controller->error;
    if (SUCCEEDED(made.result) && !controller->result) made.result = E_POINTER;
    if (SUCCEEDED(made.result)) m_web_view.controller = controller->result;
    return made;
}

bool WebViewHost::create() {
    const WindowConfig& config = m_context.config.main_window();
    m_making = true;
    struct Made {
        bool& making;
        ~Made() { making = false; }
    } made{m_making};

    if (!m_data_folder) {
        m_data_folder = make_data_folder(m_desktop, m_context.config.identity.identifier);
    }
    tell_engine_the_background();
    make_view_window();

    for (int tries = 1;; ++tries) {
        if (!make_environment()) return false;
        const std::optional<ControllerTry> controller = make_controller();
        if (!controller) return false;
        if (SUCCEEDED(controller->result)) break;
        // Another try starts from a new environment, as the engine's documentation asks: the
        // old one may stand for a runtime version that is gone.
        m_web_view.environment.reset();
        if (tries == kCreationTries || !worth_another_try(controller->result)) {
            throw SetupError(
                creation_failure(controller->step, controller->result, *m_data_folder));
        }
    }
    check_setup(m_web_view.controller->get_CoreWebView2(m_web_view.view.put()), "get_CoreWebView2");
    if (!m_web_view.view) throw SetupError("the controller has no web view");
    m_events.fit_to_window();

    apply_settings();
    add_handlers_and_scripts();

    const std::string start =
        std::string(m_context.page_origin()) + "/" + std::string(config.start_page);
    check_setup(m_web_view.view->Navigate(widen(start).c_str()), "Navigate");

    m_events.follow_window();
    m_events.show_view();
    m_events.move_focus();
    m_events.add_view_handlers();

    m_making = false;  // made: from here on, the engine may die and the view be made again
    if (m_observer) {
        m_faults.run([&] { m_observer->on_web_view_ready(m_window.handle(), m_web_view.window); });
    }
    return true;
}

void WebViewHost::close_saves() {
    m_closing = true;
    m_saves.close(m_settings.save_grace);
}

void WebViewHost::make_again() {
    if (m_making || m_closing || !m_window.exists()) return;
    drop_view_window();
    try {
        // Not made when the loop was asked to end meanwhile: its quit ends the program.
        create();
    } catch (const SetupError& error) {
        if (m_faults.holds()) throw;
        // The window stays and says what happened: a window that vanished under the user's
        // hands would say nothing.
        const std::string line =
            std::string("the web view could not be made again: ") + error.what() + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        if (m_web_view.controller) m_web_view.controller->Close();
        m_web_view.view.reset();
        m_web_view.controller.reset();
        m_web_view.environment.reset();
        drop_view_window();
        m_notice.show(PageRecovery::cannot_load_again_message());
    }
}

void WebViewHost::drop_view_window() {
    if (!m_web_view.window) return;
    SetWindowLongPtrW(m_web_view.window, GWLP_USERDATA, 0);
    DestroyWindow(m_web_view.window);
    m_web_view.window = nullptr;
}

void WebViewHost::make_view_window() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW view_class{};
    view_class.cbSize = sizeof view_class;
    view_class.lpfnWndProc = &WebViewHost::view_procedure;
    view_class.hInstance = instance;
    view_class.lpszClassName = kViewWindowClass;
    if (!RegisterClassExW(&view_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw SetupError("cannot register the web view window's class");
    }
    RECT client{};
    GetClientRect(m_window.handle(), &client);
    // It leaves the notice bar, its sibling, in front of it.
    m_web_view.window = CreateWindowExW(
        0, kViewWindowClass, L"", WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE, 0, 0,
        client.right, client.bottom, m_window.handle(), nullptr, instance, nullptr);
    if (!m_web_view.window) {
        throw SetupError("cannot make the web view's window: error " +
                         std::to_string(GetLastError()));
    }
    SetWindowLongPtrW(m_web_view.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_notice.fit();
}

void WebViewHost::apply_settings() {
    const WindowConfig& config = m_context.config.main_window();

    if (const auto view13 = m_web_view.view.query<ICoreWebView2_13>()) {
        ComPtr<ICoreWebView2Profile> profile;
        check_setup(view13->get_Profile(profile.put()), "get_Profile");
        if (!profile) throw SetupError("the web view has no profile");
        check_setup(profile->put_PreferredColorScheme(
                        system_prefers_dark() ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                              : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT),
                    "put_PreferredColorScheme");
        // One save starts two downloads, and the engine asks before a page's second one. A
        // "Block" that the profile kept from an earlier build holds the second file back without
        // asking again, so the program's own origin is allowed them at every start. Should the
        // engine refuse, the save tells the file whose download never started.
        if (const auto profile4 = profile.query<ICoreWebView2Profile4>()) {
            profile4->SetPermissionState(
                COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS,
                widen(m_context.page_origin()).c_str(), COREWEBVIEW2_PERMISSION_STATE_ALLOW,
                make_handler<ICoreWebView2SetPermissionStateCompletedHandler>([](HRESULT) {
                    return S_OK;
                }).get());
        }
    }

    ComPtr<ICoreWebView2Settings> settings;
    check_setup(m_web_view.view->get_Settings(settings.put()), "get_Settings");
    if (!settings) throw SetupError("the web view has no settings");
    check_setup(settings->put_IsStatusBarEnabled(FALSE), "put_IsStatusBarEnabled");
    check_setup(settings->put_AreDefaultContextMenusEnabled(TRUE),
                "put_AreDefaultContextMenusEnabled");
    check_setup(settings->put_IsZoomControlEnabled(config.zoom_hotkeys ? TRUE : FALSE),
                "put_IsZoomControlEnabled");
    check_setup(
        settings->put_AreDevToolsEnabled(config.developer_tools.value_or(false) ? TRUE : FALSE),
        "put_AreDevToolsEnabled");
    check_setup(settings->put_IsScriptEnabled(config.script ? TRUE : FALSE), "put_IsScriptEnabled");
    // A runtime older than one of these settings lacks what it turns off or on.
    if (const auto settings4 = settings.query<ICoreWebView2Settings4>()) {
        check_setup(settings4->put_IsGeneralAutofillEnabled(config.general_autofill ? TRUE : FALSE),
                    "put_IsGeneralAutofillEnabled");
    }
    if (const auto settings5 = settings.query<ICoreWebView2Settings5>()) {
        check_setup(settings5->put_IsPinchZoomEnabled(config.zoom_hotkeys ? TRUE : FALSE),
                    "put_IsPinchZoomEnabled");
    }
    if (const auto settings6 = settings.query<ICoreWebView2Settings6>()) {
        check_setup(settings6->put_IsSwipeNavigationEnabled(FALSE), "put_IsSwipeNavigationEnabled");
    }
    if (const auto settings9 = settings.query<ICoreWebView2Settings9>()) {
        check_setup(settings9->put_IsNonClientRegionSupportEnabled(TRUE),
                    "put_IsNonClientRegionSupportEnabled");
    }
}

void WebViewHost::add_handlers_and_scripts() {
    m_events.add_page_handlers();
    keep_to_own_origin(*m_web_view.view.get(), m_faults, m_context.page_origin());
    m_processes.add_handlers();

    const std::vector<std::string> scripts = m_bridge.scripts();
    auto add_script = [this](const std::string& script) {
        check_setup(
            m_web_view.view->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), nullptr),
            "AddScriptToExecuteOnDocumentCreated");
    };
    add_script(scripts.front());
    m_bridge.listen(m_faults);
    serve_page_requests(m_context, m_faults, m_web_view);
    for (std::size_t i = 1; i < scripts.size(); ++i) add_script(scripts[i]);
    add_script(m_saves.page_script());
    m_saves.attach(m_web_view.view.get());
}

LRESULT CALLBACK WebViewHost::view_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
    if (message == WM_ERASEBKGND) return erase_in_page_colour(window, wparam);
    auto* host = reinterpret_cast<WebViewHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (host) {
        if (message == WM_SETFOCUS) host->m_faults.run([host] { host->m_events.move_focus(); });
        if (message == WM_NCDESTROY) {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            host->m_web_view.window = nullptr;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int run_web_view_host(ShellContext context, const Engine& engine, HostObserver* observer,
                      int show_command, const Desktop& desktop, const HostSettings& settings) {
    // Before any window, the missing-runtime dialog's included; and the apartment before the
    // dialog's link goes to the shell. It is left only after the host has let go of the engine.
    become_dpi_aware();
    Apartment apartment;
    apartment.enter();
    if (engine.require_runtime) engine.require_runtime();
    FaultHolder faults;
    MainWindow window(context.config.main_window(), context.icon, show_command, desktop,
                      [] { PostQuitMessage(0); });
    WebViewHost host(context, engine, desktop, settings, observer, faults, window);

    if (!PostThreadMessageW(GetCurrentThreadId(), kCreateWebView, 0, 0)) {
        throw SetupError("cannot post to the window's thread");
    }
    MSG message{};
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == -1) {
            throw std::runtime_error("the message loop failed: error " +
                                     std::to_string(GetLastError()));
        }
        if (got == 0) break;
        if (!message.hwnd && message.message == kCreateWebView) {
            // Not made when the loop was asked to end meanwhile: the quit is back in the queue.
            static_cast<void>(host.create());
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    faults.rethrow();
    // However the loop was asked to end, a normal end is exit code 0.
    return 0;
}

}  // namespace tansy::win32
