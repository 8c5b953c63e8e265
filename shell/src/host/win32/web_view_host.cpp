#include "web_view_host.hpp"

#include "bridge_scripts.hpp"
#include "com.hpp"
#include "commands.hpp"
#include "environment_options.hpp"
#include "main_window.hpp"
#include "page_serving.hpp"
#include "startup.hpp"

#include <commctrl.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tansy::win32 {
namespace {

using nlohmann::json;

// Posted to the thread's own queue before the loop starts: the loop's first ready signal.
constexpr UINT kCreateWebView = WM_APP + 1;
constexpr UINT_PTR kFollowWindow = 1;
constexpr wchar_t kViewWindowClass[] = L"tansyfold-web-view";
constexpr wchar_t kWebViewChannel[] = L"window.chrome.webview";

std::string hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Creation fails with its own message; a failure in a handler is a fault like any other.
void check_setup(HRESULT result, const char* what) {
    if (FAILED(result)) throw SetupError(std::string(what) + " failed: " + hex(result));
}

void check(HRESULT result, const char* what) {
    if (FAILED(result)) throw std::runtime_error(std::string(what) + " failed: " + hex(result));
}

// Keeps exceptions out of the system's and the engine's frames: the first fault is held, the
// loop is asked to stop, and run_web_view_host raises the fault again once the loop has returned.
class FaultHolder {
  public:
    template <typename Action>
    void run(Action&& action) noexcept {
        try {
            std::forward<Action>(action)();
        } catch (...) {
            hold(std::current_exception());
        }
    }

    void hold(std::exception_ptr fault) noexcept {
        if (m_fault) return;
        m_fault = std::move(fault);
        PostQuitMessage(kExitFatal);
    }
    bool holds() const { return static_cast<bool>(m_fault); }
    void rethrow() const {
        if (m_fault) std::rethrow_exception(m_fault);
    }

  private:
    std::exception_ptr m_fault;
};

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

std::optional<std::wstring> known_folder(REFKNOWNFOLDERID id) {
    CoTaskString path;
    if (FAILED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, path.put()))) {
        return std::nullopt;
    }
    return std::wstring(path.view());
}

json point(long x, long y) {
    return {{"x", x}, {"y", y}};
}

json size(long width, long height) {
    return {{"width", width}, {"height", height}};
}

json monitor_json(HMONITOR monitor) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!monitor || !GetMonitorInfoW(monitor, &info)) return nullptr;
    UINT dpi_x = USER_DEFAULT_SCREEN_DPI;
    UINT dpi_y = USER_DEFAULT_SCREEN_DPI;
    using GetDpiForMonitorFn = HRESULT WINAPI(HMONITOR, int, UINT*, UINT*);
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        if (auto* get_dpi = reinterpret_cast<GetDpiForMonitorFn*>(
                reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))) {
            get_dpi(monitor, 0, &dpi_x, &dpi_y);
        }
        FreeLibrary(shcore);
    }
    const RECT& area = info.rcMonitor;
    return {{"name", narrow(info.szDevice)},
            {"position", point(area.left, area.top)},
            {"size", size(area.right - area.left, area.bottom - area.top)},
            {"scale_factor", dpi_x / 96.0}};
}

class WebViewHost final : private CommandPlatform {
  public:
    WebViewHost(const ShellContext& context, const Engine& engine, HostObserver* observer,
                FaultHolder& faults, MainWindow& window)
        : m_context(context),
          m_engine(engine),
          m_observer(observer),
          m_faults(faults),
          m_window(window),
          m_dispatcher(context, *this),
          m_label(context.config.main_window().label) {}

    ~WebViewHost() override {
        if (m_subclassed && m_window.exists()) {
            RemoveWindowSubclass(m_window.handle(), &WebViewHost::follow, kFollowWindow);
        }
        if (m_controller) m_controller->Close();
        if (m_view_window && IsWindow(m_view_window)) {
            SetWindowLongPtrW(m_view_window, GWLP_USERDATA, 0);
            DestroyWindow(m_view_window);
        }
    }
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    void create();

  private:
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
    template <typename Interface, typename Body>
    ComPtr<Interface> handler(Body body);

    void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
    void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    void answer_page(std::int64_t callback, const json& payload, bool own_origin_only);
    void emit(const char* event, const json& payload);
    void move_focus();
    void fit_to_window();

    static LRESULT CALLBACK follow(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT_PTR id, DWORD_PTR self);
    static LRESULT CALLBACK view_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void on_main_window_message(UINT message, WPARAM wparam);

    // CommandPlatform
    std::optional<std::string> folder(KnownFolder folder) override;
    std::string working_directory() override;
    CommandAnswer window_query(std::string_view command, const json& args) override;
    CommandAnswer webview_query(std::string_view command, const json& args) override;
    void deliver(std::int64_t handler, const json& event) override;

    const ShellContext& m_context;
    const Engine& m_engine;
    HostObserver* m_observer;
    FaultHolder& m_faults;
    MainWindow& m_window;
    CommandDispatcher m_dispatcher;
    const std::string m_label;

    Apartment m_apartment;  // left only after every interface below is released
    HWND m_view_window = nullptr;
    ComPtr<ICoreWebView2Environment> m_environment;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_view;
    bool m_subclassed = false;
    bool m_view_focused = false;
};

template <typename Interface, typename Body>
ComPtr<Interface> WebViewHost::handler(Body body) {
    return make_handler<Interface>([this, body = std::move(body)](auto first, auto second) {
        HRESULT result = E_FAIL;
        m_faults.run([&] {
            body(first, second);
            result = S_OK;
        });
        return result;
    });
}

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

    m_apartment.enter();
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
    m_environment = environment->result;

    auto controller = std::make_shared<Completion<ICoreWebView2Controller>>();
    const auto controller_done =
        make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [controller](HRESULT error, ICoreWebView2Controller* made) {
                controller->done = true;
                controller->error = error;
                controller->result = ComPtr<ICoreWebView2Controller>::share(made);
                return S_OK;
            });
    if (const auto environment10 = m_environment.query<ICoreWebView2Environment10>()) {
        ComPtr<ICoreWebView2ControllerOptions> controller_options;
        check_setup(environment10->CreateCoreWebView2ControllerOptions(controller_options.put()),
                    "CreateCoreWebView2ControllerOptions");
        check_setup(environment10->CreateCoreWebView2ControllerWithOptions(
                        m_view_window, controller_options.get(), controller_done.get()),
                    "CreateCoreWebView2ControllerWithOptions");
    } else {
        check_setup(
            m_environment->CreateCoreWebView2Controller(m_view_window, controller_done.get()),
            "CreateCoreWebView2Controller");
    }
    wait_for(*controller, "the web view's controller");
    m_controller = controller->result;
    check_setup(m_controller->get_CoreWebView2(m_view.put()), "get_CoreWebView2");
    if (!m_view) throw SetupError("the controller has no web view");
    fit_to_window();

    apply_settings();
    add_handlers_and_scripts();

    const std::string start =
        std::string(m_context.page_origin()) + "/" + std::string(config.start_page);
    check_setup(m_view->Navigate(widen(start).c_str()), "Navigate");

    if (!SetWindowSubclass(m_window.handle(), &WebViewHost::follow, kFollowWindow,
                           reinterpret_cast<DWORD_PTR>(this))) {
        throw SetupError("cannot follow the main window");
    }
    m_subclassed = true;
    check_setup(m_controller->put_IsVisible(TRUE), "put_IsVisible");
    check_setup(m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC), "MoveFocus");

    EventRegistrationToken token{};
    check_setup(m_controller->add_GotFocus(
                    handler<ICoreWebView2FocusChangedEventHandler>([this](ICoreWebView2Controller*,
                                                                          IUnknown*) {
                        m_view_focused = true;
                    }).get(),
                    &token),
                "add_GotFocus");
    check_setup(m_controller->add_LostFocus(
                    handler<ICoreWebView2FocusChangedEventHandler>([this](ICoreWebView2Controller*,
                                                                          IUnknown*) {
                        m_view_focused = false;
                    }).get(),
                    &token),
                "add_LostFocus");
    check_setup(m_view->add_ContainsFullScreenElementChanged(
                    handler<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
                        [this](ICoreWebView2* sender, IUnknown*) {
                            BOOL full_screen = FALSE;
                            check(sender->get_ContainsFullScreenElement(&full_screen),
                                  "get_ContainsFullScreenElement");
                            m_window.set_full_screen(full_screen != FALSE);
                        })
                        .get(),
                    &token),
                "add_ContainsFullScreenElementChanged");

    if (m_observer) {
        m_faults.run([&] { m_observer->on_web_view_ready(m_window.handle(), m_view_window); });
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
    m_view_window =
        CreateWindowExW(0, kViewWindowClass, L"", WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0,
                        client.right, client.bottom, m_window.handle(), nullptr, instance, nullptr);
    if (!m_view_window) {
        throw SetupError("cannot make the web view's window: error " +
                         std::to_string(GetLastError()));
    }
    SetWindowLongPtrW(m_view_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void WebViewHost::apply_settings() {
    const WindowConfig& config = m_context.config.main_window();

    if (const auto view13 = m_view.query<ICoreWebView2_13>()) {
        ComPtr<ICoreWebView2Profile> profile;
        check_setup(view13->get_Profile(profile.put()), "get_Profile");
        if (!profile) throw SetupError("the web view has no profile");
        check_setup(profile->put_PreferredColorScheme(
                        system_prefers_dark() ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                              : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT),
                    "put_PreferredColorScheme");
    }

    ComPtr<ICoreWebView2Settings> settings;
    check_setup(m_view->get_Settings(settings.put()), "get_Settings");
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
    EventRegistrationToken token{};
    check_setup(m_view->add_WindowCloseRequested(
                    handler<ICoreWebView2WindowCloseRequestedEventHandler>([this](ICoreWebView2*,
                                                                                  IUnknown*) {
                        // The page goes; the window stays, empty.
                        if (m_view_window) DestroyWindow(m_view_window);
                    }).get(),
                    &token),
                "add_WindowCloseRequested");
    check_setup(m_view->add_ContentLoading(
                    handler<ICoreWebView2ContentLoadingEventHandler>(
                        [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                            // Listeners belong to the document that registered them.
                            m_dispatcher.forget_listeners();
                        })
                        .get(),
                    &token),
                "add_ContentLoading");
    check_setup(m_view->add_NavigationCompleted(
                    handler<ICoreWebView2NavigationCompletedEventHandler>(
                        [](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {})
                        .get(),
                    &token),
                "add_NavigationCompleted");
    // No component refuses any address, so every navigation goes ahead.
    check_setup(m_view->add_NavigationStarting(
                    handler<ICoreWebView2NavigationStartingEventHandler>(
                        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) {})
                        .get(),
                    &token),
                "add_NavigationStarting");
    // Nothing opens anywhere: not in the program, not in the user's browser.
    check_setup(m_view->add_NewWindowRequested(
                    handler<ICoreWebView2NewWindowRequestedEventHandler>(
                        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                            check(args->put_Handled(TRUE), "put_Handled");
                        })
                        .get(),
                    &token),
                "add_NewWindowRequested");

    const std::vector<std::string> scripts = page_scripts({
        .channel = "window.chrome.webview",
        .window_label = m_label,
        .webview_label = m_label,
        .paths = path_rules(),
    });
    auto add_script = [this](const std::string& script) {
        check_setup(m_view->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), nullptr),
                    "AddScriptToExecuteOnDocumentCreated");
    };
    add_script(scripts.front());

    check_setup(m_view->add_WebMessageReceived(
                    handler<ICoreWebView2WebMessageReceivedEventHandler>(
                        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                            on_web_message(args);
                        })
                        .get(),
                    &token),
                "add_WebMessageReceived");

    const std::wstring filter = L"http://" + widen(m_context.config.origin.page_protocol) + L".*";
    if (const auto view22 = m_view.query<ICoreWebView2_22>()) {
        check_setup(view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL),
                    "AddWebResourceRequestedFilterWithRequestSourceKinds");
    } else {
        check_setup(m_view->AddWebResourceRequestedFilter(filter.c_str(),
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                    "AddWebResourceRequestedFilter");
    }
    check_setup(m_view->add_WebResourceRequested(
                    handler<ICoreWebView2WebResourceRequestedEventHandler>(
                        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                            serve(args);
                        })
                        .get(),
                    &token),
                "add_WebResourceRequested");

    for (std::size_t i = 1; i < scripts.size(); ++i) add_script(scripts[i]);
}

void WebViewHost::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    check(args->get_Request(request.put()), "get_Request");
    CoTaskString uri;
    CoTaskString method;
    check(request->get_Uri(uri.put()), "get_Uri");
    check(request->get_Method(method.put()), "get_Method");
    const std::string url = narrow(uri.view());
    const std::string verb = narrow(method.view());
    const PageResponse page =
        serve_page_request(m_context.pages, {.url = url, .method = verb}, m_context.page_origin());

    const auto stream = ComPtr<IStream>::adopt(SHCreateMemStream(
        reinterpret_cast<const BYTE*>(page.body.data()), static_cast<UINT>(page.body.size())));
    if (!stream) throw std::runtime_error("cannot hold the response body in memory");
    std::string headers;
    for (const HttpHeader& header : page.headers) {
        headers += header.name + ": " + header.value + "\r\n";
    }
    const wchar_t* reason = page.status == 200 ? L"OK" : L"Internal Server Error";
    ComPtr<ICoreWebView2WebResourceResponse> response;
    check(m_environment->CreateWebResourceResponse(stream.get(), page.status, reason,
                                                   widen(headers).c_str(), response.put()),
          "CreateWebResourceResponse");
    check(args->put_Response(response.get()), "put_Response");
}

void WebViewHost::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoTaskString text;
    if (FAILED(args->TryGetWebMessageAsString(text.put()))) return;  // not one of ours
    const json message = json::parse(narrow(text.view()), nullptr, false);
    if (!message.is_object() || !message.contains("callback") || !message.contains("error") ||
        !message["callback"].is_number_integer() || !message["error"].is_number_integer()) {
        return;  // not a command message: nothing to answer
    }
    // The engine names the document that sent the message; without it the sender is unknown and
    // the call is refused as from an unverified origin.
    CoTaskString source;
    const std::string origin = SUCCEEDED(args->get_Source(source.put()))
                                   ? origin_of(narrow(source.view()))
                                   : std::string();
    const json& name = message.contains("cmd") ? message["cmd"] : json();
    const CommandAnswer answer = m_dispatcher.dispatch({
        .name = name.is_string() ? name.get<std::string>() : std::string(),
        .arguments = dump(message.value("payload", json::object())),
        .window_label = m_label,
        .origin = origin,
    });
    if (answer.ok) {
        answer_page(message["callback"].get<std::int64_t>(), answer.value, true);
    } else {
        answer_page(message["error"].get<std::int64_t>(), json(answer.error), false);
    }
}

void WebViewHost::answer_page(std::int64_t callback, const json& payload, bool own_origin_only) {
    if (!m_view || !m_view_window) return;
    // A result goes only to a document still on the program's own origin; a refusal tells the
    // sender nothing it did not know.
    const std::string script =
        answer_script(dump({{"callback", callback}, {"payload", payload}}),
                      own_origin_only ? m_context.page_origin() : std::string_view{});
    check(m_view->ExecuteScript(widen(script).c_str(), nullptr), "ExecuteScript");
}

void WebViewHost::deliver(std::int64_t handler, const json& event) {
    answer_page(handler, event, true);
}

void WebViewHost::emit(const char* event, const json& payload) {
    m_dispatcher.emit_to(m_label, event, payload);
}

void WebViewHost::move_focus() {
    if (m_controller && m_view_window) {
        check(m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC), "MoveFocus");
    }
}

void WebViewHost::fit_to_window() {
    RECT client{};
    GetClientRect(m_window.handle(), &client);
    if (m_view_window) {
        SetWindowPos(m_view_window, nullptr, 0, 0, client.right, client.bottom,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    }
    if (m_controller && m_view_window) check(m_controller->put_Bounds(client), "put_Bounds");
}

LRESULT CALLBACK WebViewHost::follow(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                     UINT_PTR /*id*/, DWORD_PTR self) {
    auto* host = reinterpret_cast<WebViewHost*>(self);
    host->m_faults.run([&] { host->on_main_window_message(message, wparam); });
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, &WebViewHost::follow, kFollowWindow);
        host->m_subclassed = false;
    }
    return DefSubclassProc(window, message, wparam, lparam);
}

void WebViewHost::on_main_window_message(UINT message, WPARAM wparam) {
    switch (message) {
        case WM_SIZE:
            if (wparam != SIZE_MINIMIZED) {
                fit_to_window();
                RECT client{};
                GetClientRect(m_window.handle(), &client);
                emit("window:resized", size(client.right, client.bottom));
            }
            break;
        case WM_MOVE:
        case WM_MOVING:
            if (m_controller) {
                check(m_controller->NotifyParentWindowPositionChanged(),
                      "NotifyParentWindowPositionChanged");
            }
            if (message == WM_MOVE) {
                RECT outer{};
                GetWindowRect(m_window.handle(), &outer);
                emit("window:moved", point(outer.left, outer.top));
            }
            break;
        case WM_SETFOCUS:
        case WM_ENTERSIZEMOVE:
            move_focus();
            break;
        case WM_ACTIVATE:
            emit(LOWORD(wparam) == WA_INACTIVE ? "window:unfocused" : "window:focused", nullptr);
            break;
        case WM_CLOSE:
            // Reported, never refused.
            emit("window:close-requested", nullptr);
            break;
        case WM_DESTROY:
            if (m_controller) {
                m_controller->Close();
                m_controller.reset();
            }
            break;
        default:
            break;
    }
}

LRESULT CALLBACK WebViewHost::view_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
    auto* host = reinterpret_cast<WebViewHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (host) {
        if (message == WM_SETFOCUS) host->m_faults.run([host] { host->move_focus(); });
        if (message == WM_NCDESTROY) {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            host->m_view_window = nullptr;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

std::optional<std::string> WebViewHost::folder(KnownFolder folder) {
    auto known = [](REFKNOWNFOLDERID id) -> std::optional<std::string> {
        std::optional<std::wstring> path = known_folder(id);
        if (!path) return std::nullopt;
        return narrow(*path);
    };
    switch (folder) {
        case KnownFolder::Home:
            return known(FOLDERID_Profile);
        case KnownFolder::Data:
        case KnownFolder::Config:
            return known(FOLDERID_RoamingAppData);
        case KnownFolder::Cache:
            return known(FOLDERID_LocalAppData);
        case KnownFolder::Download:
            return known(FOLDERID_Downloads);
        case KnownFolder::Document:
            return known(FOLDERID_Documents);
        case KnownFolder::Desktop:
            return known(FOLDERID_Desktop);
        case KnownFolder::Picture:
            return known(FOLDERID_Pictures);
        case KnownFolder::Music:
            return known(FOLDERID_Music);
        case KnownFolder::Video:
            return known(FOLDERID_Videos);
        case KnownFolder::Temp: {
            wchar_t path[MAX_PATH + 1] = {};
            const DWORD length = GetTempPathW(MAX_PATH + 1, path);
            if (length == 0) return std::nullopt;
            std::wstring text(path, length);
            if (text.size() > 3 && text.back() == L'\\') text.pop_back();
            return narrow(text);
        }
        case KnownFolder::Runtime:
            return std::nullopt;  // Windows has no per-session runtime folder
    }
    return std::nullopt;
}

std::string WebViewHost::working_directory() {
    const DWORD length = GetCurrentDirectoryW(0, nullptr);
    std::wstring path(length, L'\0');
    const DWORD written = GetCurrentDirectoryW(length, path.data());
    path.resize(written);
    return narrow(path);
}

CommandAnswer WebViewHost::window_query(std::string_view command, const json& args) {
    const std::string name(command);
    if (const auto label = args.find("label");
        label != args.end() && !(label->is_string() && *label == m_label)) {
        return CommandAnswer::failure(name + ": no such window: " + dump(*label));
    }
    if (!m_window.exists()) return CommandAnswer::failure(name + ": the window is gone");
    if (command == "window.list") return CommandAnswer::success(json::array({m_label}));

    HWND window = m_window.handle();
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    RECT client{};
    RECT outer{};
    GetClientRect(window, &client);
    GetWindowRect(window, &outer);
    if (command == "window.inner_size") {
        return CommandAnswer::success(size(client.right, client.bottom));
    }
    if (command == "window.outer_size") {
        return CommandAnswer::success(size(outer.right - outer.left, outer.bottom - outer.top));
    }
    if (command == "window.inner_position") {
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        return CommandAnswer::success(point(origin.x, origin.y));
    }
    if (command == "window.outer_position") {
        return CommandAnswer::success(point(outer.left, outer.top));
    }
    if (command == "window.scale_factor") return CommandAnswer::success(m_window.scale());
    if (command == "window.theme") {
        return CommandAnswer::success(system_prefers_dark() ? "dark" : "light");
    }
    if (command == "window.title") {
        std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
        title.resize(static_cast<std::size_t>(
            GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
        return CommandAnswer::success(narrow(title));
    }
    if (command == "window.is_focused") {
        return CommandAnswer::success(GetForegroundWindow() == window);
    }
    if (command == "window.is_maximized") return CommandAnswer::success(IsZoomed(window) != 0);
    if (command == "window.is_minimized") return CommandAnswer::success(IsIconic(window) != 0);
    if (command == "window.is_fullscreen") return CommandAnswer::success(m_window.is_full_screen());
    if (command == "window.is_visible") return CommandAnswer::success(IsWindowVisible(window) != 0);
    if (command == "window.is_decorated") {
        return CommandAnswer::success((style & WS_CAPTION) == WS_CAPTION);
    }
    if (command == "window.is_resizable") {
        return CommandAnswer::success((style & WS_THICKFRAME) != 0);
    }
    if (command == "window.is_maximizable") {
        return CommandAnswer::success((style & WS_MAXIMIZEBOX) != 0);
    }
    if (command == "window.is_minimizable") {
        return CommandAnswer::success((style & WS_MINIMIZEBOX) != 0);
    }
    if (command == "window.is_closable") {
        return CommandAnswer::success(m_context.config.main_window().closable);
    }
    if (command == "window.is_enabled") return CommandAnswer::success(IsWindowEnabled(window) != 0);
    if (command == "window.is_always_on_top") {
        return CommandAnswer::success((ex_style & WS_EX_TOPMOST) != 0);
    }
    if (command == "window.current_monitor") {
        return CommandAnswer::success(
            monitor_json(MonitorFromWindow(window, MONITOR_DEFAULTTONULL)));
    }
    if (command == "window.primary_monitor") {
        return CommandAnswer::success(
            monitor_json(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY)));
    }
    if (command == "window.monitors") {
        json monitors = json::array();
        EnumDisplayMonitors(
            nullptr, nullptr,
            [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
                reinterpret_cast<json*>(list)->push_back(monitor_json(monitor));
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&monitors));
        return CommandAnswer::success(std::move(monitors));
    }
    if (command == "window.monitor_from_point") {
        const auto x = args.find("x");
        const auto y = args.find("y");
        if (x == args.end() || y == args.end() || !x->is_number() || !y->is_number()) {
            return CommandAnswer::failure(name + ": x and y must be numbers");
        }
        const POINT at{static_cast<LONG>(x->get<double>()), static_cast<LONG>(y->get<double>())};
        return CommandAnswer::success(monitor_json(MonitorFromPoint(at, MONITOR_DEFAULTTONULL)));
    }
    if (command == "window.cursor_position") {
        POINT cursor{};
        if (!GetCursorPos(&cursor)) return CommandAnswer::failure(name + ": no cursor position");
        return CommandAnswer::success(point(cursor.x, cursor.y));
    }
    if (command == "window.toggle_maximize") {
        ShowWindow(window, IsZoomed(window) ? SW_RESTORE : SW_MAXIMIZE);
        return CommandAnswer::success();
    }
    return CommandAnswer::failure(name + " is not served by this host");
}

CommandAnswer WebViewHost::webview_query(std::string_view command, const json& args) {
    const std::string name(command);
    if (const auto label = args.find("label");
        label != args.end() && !(label->is_string() && *label == m_label)) {
        return CommandAnswer::failure(name + ": no such web view: " + dump(*label));
    }
    const bool shown = m_view && m_view_window;
    if (command == "webview.list") {
        json views = json::array();
        if (shown) views.push_back({{"label", m_label}, {"window_label", m_label}});
        return CommandAnswer::success(std::move(views));
    }
    if (!shown) return CommandAnswer::failure(name + ": the web view is gone");
    RECT area{};
    GetWindowRect(m_view_window, &area);
    if (command == "webview.size") {
        return CommandAnswer::success(size(area.right - area.left, area.bottom - area.top));
    }
    if (command == "webview.position") {
        POINT at{area.left, area.top};
        ScreenToClient(m_window.handle(), &at);
        return CommandAnswer::success(point(at.x, at.y));
    }
    return CommandAnswer::failure(name + " is not served by this host");
}

}  // namespace

int run_web_view_host(ShellContext context, const Engine& engine, HostObserver* observer) {
    if (engine.require_runtime) engine.require_runtime();
    become_dpi_aware();
    FaultHolder faults;
    MainWindow window(context.config.main_window(), context.icon, [] { PostQuitMessage(0); });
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
