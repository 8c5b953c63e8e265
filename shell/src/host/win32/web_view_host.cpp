#include "web_view_host.hpp"

#include "bridge.hpp"
#include "environment_options.hpp"
#include "faults.hpp"
#include "gdi.hpp"
#include "main_window.hpp"
#include "notice_bar.hpp"
#include "page_requests.hpp"
#include "saves.hpp"
#include "startup.hpp"
#include "view_events.hpp"
#include "web_view.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tansy::win32 {
namespace {

// Posted to the thread's own queue before the loop starts: the loop's first ready signal.
constexpr UINT kCreateWebView = WM_APP + 1;
constexpr wchar_t kViewWindowClass[] = L"tansyfold-web-view";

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
    WebViewHost(const ShellContext& context, const Engine& engine, HostObserver* observer,
                FaultHolder& faults, MainWindow& window)
        : m_context(context),
          m_engine(engine),
          m_observer(observer),
          m_faults(faults),
          m_window(window),
          m_notice(window.handle()),
          m_saves(context, faults, m_notice),
          m_bridge(context, window, m_web_view),
          m_events(context, faults, window, m_web_view, m_bridge, m_notice,
                   [this] { make_again(); }) {}

    ~WebViewHost() {
        if (m_web_view.controller) m_web_view.controller->Close();
        if (m_web_view.window && IsWindow(m_web_view.window)) {
            SetWindowLongPtrW(m_web_view.window, GWLP_USERDATA, 0);
            DestroyWindow(m_web_view.window);
        }
    }
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    void create();

  private:
    // After the engine's browser process ended: the web view once more, in a window of its own.
    void make_again();

    template <typename Result>
    struct Completion {
        bool done = false;
        HRESULT error = S_OK;
        ComPtr<Result> result;
    };

    template <typename Result>
    void wait_for(const Completion<Result>& completion, const char* what);
    void make_view_window();
    void apply_settings();
    void add_handlers_and_scripts();

    static LRESULT CALLBACK view_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    const ShellContext& m_context;
    const Engine& m_engine;
    HostObserver* m_observer;
    FaultHolder& m_faults;
    MainWindow& m_window;

    WebView m_web_view;
    NoticeBar m_notice;
    Saves m_saves;
    Bridge m_bridge;
    ViewEvents m_events;
    bool m_making = false;
};

template <typename Result>
void WebViewHost::wait_for(const Completion<Result>& completion, const char* what) {
    MSG message{};
    while (!completion.done) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == -1 || got == 0) {
            m_faults.rethrow();
            throw SetupError(std::string("the message loop ended while waiting for ") + what);
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    m_faults.rethrow();
    check_setup(completion.error, what);
    if (!completion.result) throw SetupError(std::string(what) + " delivered nothing");
}

void WebViewHost::create() {
    const WindowConfig& config = m_context.config.main_window();
    m_making = true;
    struct Made {
        bool& making;
        ~Made() { making = false; }
    } made{m_making};

    std::optional<std::wstring> data_folder = known_folder(FOLDERID_LocalAppData);
    if (data_folder) {
        *data_folder += L'\\';
        *data_folder += widen(m_context.config.identity.identifier);
        std::error_code error;
        std::filesystem::create_directories(*data_folder, error);
        if (error) {
            throw SetupError("cannot make the web view's data folder " + narrow(*data_folder) +
                             ": " + error.message());
        }
    }

    make_view_window();

    auto environment = std::make_shared<Completion<ICoreWebView2Environment>>();
    const auto options = make_com<EnvironmentOptions>(EnvironmentSettings{
        .browser_arguments = widen(config.extra_browser_arguments.value_or(
            m_context.config.origin.windows_browser_arguments)),
        .language = user_interface_language(),
        .target_version = m_engine.target_version,
        .browser_extensions = config.browser_extensions,
    });
    check_setup(m_engine.create_environment(
                    nullptr, data_folder ? data_folder->c_str() : nullptr, options.get(),
                    make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                        [environment](HRESULT error, ICoreWebView2Environment* made) {
                            environment->done = true;
                            environment->error = error;
                            environment->result = ComPtr<ICoreWebView2Environment>::share(made);
                            return S_OK;
                        })
                        .get()),
                "CreateCoreWebView2EnvironmentWithOptions");
    wait_for(*environment, "the web view's environment");
    if (!m_window.exists()) throw SetupError("the window was closed while its web view was made");
    m_web_view.environment = environment->result;

    auto controller = std::make_shared<Completion<ICoreWebView2Controller>>();
    const auto controller_done =
        make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [controller](HRESULT error, ICoreWebView2Controller* made) {
                controller->done = true;
                controller->error = error;
                controller->result = ComPtr<ICoreWebView2Controller>::share(made);
                return S_OK;
            });
    if (const auto environment10 = m_web_view.environment.query<ICoreWebView2Environment10>()) {
        ComPtr<ICoreWebView2ControllerOptions> controller_options;
        check_setup(environment10->CreateCoreWebView2ControllerOptions(controller_options.put()),
                    "CreateCoreWebView2ControllerOptions");
        check_setup(environment10->CreateCoreWebView2ControllerWithOptions(
                        m_web_view.window, controller_options.get(), controller_done.get()),
                    "CreateCoreWebView2ControllerWithOptions");
    } else {
        check_setup(m_web_view.environment->CreateCoreWebView2Controller(m_web_view.window,
                                                                         controller_done.get()),
                    "CreateCoreWebView2Controller");
    }
    wait_for(*controller, "the web view's controller");
    if (!m_window.exists()) throw SetupError("the window was closed while its web view was made");
    m_web_view.controller = controller->result;
    check_setup(m_web_view.controller->get_CoreWebView2(m_web_view.view.put()), "get_CoreWebView2");
    if (!m_web_view.view) throw SetupError("the controller has no web view");
    m_events.fit_to_window();

    apply_settings();
    add_handlers_and_scripts();

    const std::string start =
        std::string(m_context.page_origin()) + "/" + std::string(config.start_page);
    check_setup(m_web_view.view->Navigate(widen(start).c_str()), "Navigate");

    m_events.follow_window();
    check_setup(m_web_view.controller->put_IsVisible(TRUE), "put_IsVisible");
    m_events.move_focus();
    m_events.add_view_handlers();

    m_making = false;  // made: from here on, the engine may die and the view be made again
    if (m_observer) {
        m_faults.run([&] { m_observer->on_web_view_ready(m_window.handle(), m_web_view.window); });
    }
}

void WebViewHost::make_again() {
    if (m_making || !m_window.exists()) return;
    if (m_web_view.window) {
        SetWindowLongPtrW(m_web_view.window, GWLP_USERDATA, 0);
        DestroyWindow(m_web_view.window);
        m_web_view.window = nullptr;
    }
    try {
        create();
    } catch (const SetupError&) {
        // The user closed the window meanwhile (its quit message ended the wait): an end like any
        // other. Anything else is the fatal end it would have been at start.
        if (m_window.exists() || m_faults.holds()) throw;
        PostQuitMessage(0);
    }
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
                      int show_command) {
    // Before any window, the missing-runtime dialog's included; and the apartment before the
    // dialog's link goes to the shell. It is left only after the host has let go of the engine.
    become_dpi_aware();
    Apartment apartment;
    apartment.enter();
    if (engine.require_runtime) engine.require_runtime();
    FaultHolder faults;
    MainWindow window(context.config.main_window(), context.icon, show_command,
                      [] { PostQuitMessage(0); });
    WebViewHost host(context, engine, observer, faults, window);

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
            host.create();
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
