#include "engine_double.hpp"

#include "commands.hpp"
#include "engine_downloads.hpp"
#include "engine_event_args.hpp"
#include "environment_options.hpp"

#include <shlwapi.h>

namespace tansy::win32::testing {
namespace {

constexpr UINT kRunWork = WM_APP + 7;
// What the runtime answers on the objects of an engine whose browser process has ended.
constexpr HRESULT kEngineGone = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
constexpr wchar_t kQueueClass[] = L"tansy-test-engine-queue";

std::string text(std::wstring_view wide) {
    return narrow(wide);
}

std::string flag(BOOL value) {
    return value ? "TRUE" : "FALSE";
}

class FakeSettingsImpl;

class FakeProfileImpl final : public Fake<stubs::ICoreWebView2Profile4> {
  public:
    explicit FakeProfileImpl(std::shared_ptr<EngineState> state)
        : Fake({IID_ICoreWebView2Profile, IID_ICoreWebView2Profile2, IID_ICoreWebView2Profile3,
                IID_ICoreWebView2Profile4}),
          m_state(std::move(state)) {}
    // Kept in the profile, for this run and the next ones, and said done a moment later.
    HRESULT STDMETHODCALLTYPE SetPermissionState(
        COREWEBVIEW2_PERMISSION_KIND kind, LPCWSTR origin, COREWEBVIEW2_PERMISSION_STATE value,
        ICoreWebView2SetPermissionStateCompletedHandler* handler) override {
        if (!origin || !handler) return E_INVALIDARG;
        m_state->log.push_back("SetPermissionState(" + std::to_string(kind) + ", " + text(origin) +
                               ", " + std::to_string(value) + ")");
        m_state->permissions[{origin, kind}] = value;
        auto done = ComPtr<ICoreWebView2SetPermissionStateCompletedHandler>::share(handler);
        m_state->queue.post([done] { done->Invoke(S_OK); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme) override {
        m_state->log.push_back(std::string("put_PreferredColorScheme(") +
                               (scheme == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK    ? "DARK"
                                : scheme == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT ? "LIGHT"
                                                                                      : "AUTO") +
                               ")");
        return S_OK;
    }

  private:
    std::shared_ptr<EngineState> m_state;
};

class FakeSettingsImpl final : public Fake<stubs::ICoreWebView2Settings9> {
  public:
    explicit FakeSettingsImpl(std::shared_ptr<EngineState> state)
        : Fake({IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3,
                IID_ICoreWebView2Settings4, IID_ICoreWebView2Settings5, IID_ICoreWebView2Settings6,
                IID_ICoreWebView2Settings7, IID_ICoreWebView2Settings8,
                IID_ICoreWebView2Settings9}),
          m_state(std::move(state)) {}

#define TANSY_RECORD_SETTING(Name)                                          \
    HRESULT STDMETHODCALLTYPE Name(BOOL value) override {                   \
        m_state->log.push_back(std::string(#Name "(") + flag(value) + ")"); \
        return S_OK;                                                        \
    }
    TANSY_RECORD_SETTING(put_IsScriptEnabled)
    TANSY_RECORD_SETTING(put_IsWebMessageEnabled)
    TANSY_RECORD_SETTING(put_AreDefaultScriptDialogsEnabled)
    TANSY_RECORD_SETTING(put_IsStatusBarEnabled)
    TANSY_RECORD_SETTING(put_AreDevToolsEnabled)
    TANSY_RECORD_SETTING(put_AreDefaultContextMenusEnabled)
    TANSY_RECORD_SETTING(put_AreHostObjectsAllowed)
    TANSY_RECORD_SETTING(put_IsZoomControlEnabled)
    TANSY_RECORD_SETTING(put_IsBuiltInErrorPageEnabled)
    TANSY_RECORD_SETTING(put_AreBrowserAcceleratorKeysEnabled)
    TANSY_RECORD_SETTING(put_IsPasswordAutosaveEnabled)
    TANSY_RECORD_SETTING(put_IsGeneralAutofillEnabled)
    TANSY_RECORD_SETTING(put_IsPinchZoomEnabled)
    TANSY_RECORD_SETTING(put_IsSwipeNavigationEnabled)
    TANSY_RECORD_SETTING(put_IsReputationCheckingRequired)
    TANSY_RECORD_SETTING(put_IsNonClientRegionSupportEnabled)
#undef TANSY_RECORD_SETTING

  private:
    std::shared_ptr<EngineState> m_state;
};

class FakeControllerOptions final : public Fake<stubs::ICoreWebView2ControllerOptions> {
  public:
    FakeControllerOptions() : Fake({IID_ICoreWebView2ControllerOptions}) {}
};

}  // namespace

class FakeWebView final : public Fake<stubs::ICoreWebView2_22> {
  public:
    explicit FakeWebView(std::shared_ptr<EngineState> state)
        : Fake({IID_ICoreWebView2,    IID_ICoreWebView2_2,  IID_ICoreWebView2_3,
                IID_ICoreWebView2_4,  IID_ICoreWebView2_5,  IID_ICoreWebView2_6,
                IID_ICoreWebView2_7,  IID_ICoreWebView2_8,  IID_ICoreWebView2_9,
                IID_ICoreWebView2_10, IID_ICoreWebView2_11, IID_ICoreWebView2_12,
                IID_ICoreWebView2_13, IID_ICoreWebView2_14, IID_ICoreWebView2_15,
                IID_ICoreWebView2_16, IID_ICoreWebView2_17, IID_ICoreWebView2_18,
                IID_ICoreWebView2_19, IID_ICoreWebView2_20, IID_ICoreWebView2_21,
                IID_ICoreWebView2_22}),
          m_state(std::move(state)) {}
    ~FakeWebView() override {
        if (m_state->view == this) m_state->view = nullptr;
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        m_state->log.push_back("get_Settings");
        *settings = make_com<FakeSettingsImpl>(m_state).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** profile) override {
        m_state->log.push_back("get_Profile");
        *profile = make_com<FakeProfileImpl>(m_state).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        m_state->log.push_back("Navigate(" + text(uri) + ")");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override {
        m_state->log.push_back("AddScriptToExecuteOnDocumentCreated");
        m_state->scripts.emplace_back(script);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler*) override {
        if (dead) return kEngineGone;
        m_state->executed_scripts.emplace_back(script);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        if (dead) return kEngineGone;
        m_state->log.push_back("Reload");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        m_state->log.push_back("AddWebResourceRequestedFilter(" + text(uri) + ", " +
                               std::to_string(context) + ")");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
        char hex_kinds[16];
        std::snprintf(hex_kinds, sizeof hex_kinds, "0x%X", static_cast<unsigned>(kinds));
        m_state->log.push_back("AddWebResourceRequestedFilterWithRequestSourceKinds(" + text(uri) +
                               ", " + std::to_string(context) + ", " + hex_kinds + ")");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) override {
        *contains = m_state->contains_full_screen ? TRUE : FALSE;
        return S_OK;
    }

#define TANSY_RECORD_EVENT(Event, Handler)                                                 \
    HRESULT STDMETHODCALLTYPE add_##Event(Handler* handler, EventRegistrationToken* token) \
        override {                                                                         \
        m_state->log.push_back("add_" #Event);                                             \
        on_##Event.add(handler, token);                                                    \
        return S_OK;                                                                       \
    }                                                                                      \
    Handlers<Handler> on_##Event;
    TANSY_RECORD_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
    TANSY_RECORD_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
    TANSY_RECORD_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
    TANSY_RECORD_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
    TANSY_RECORD_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
    TANSY_RECORD_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
    TANSY_RECORD_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
    TANSY_RECORD_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
    TANSY_RECORD_EVENT(ContainsFullScreenElementChanged,
                       ICoreWebView2ContainsFullScreenElementChangedEventHandler)
    TANSY_RECORD_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
    TANSY_RECORD_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
#undef TANSY_RECORD_EVENT

    bool dead = false;

  private:
    std::shared_ptr<EngineState> m_state;
};

class FakeController final : public Fake<stubs::ICoreWebView2Controller> {
  public:
    explicit FakeController(std::shared_ptr<EngineState> state)
        : Fake({IID_ICoreWebView2Controller}),
          m_state(state),
          m_view(make_com<FakeWebView>(state)) {
        m_state->view = m_view.get();
        // As the runtime does, the engine draws into a window of its own inside the parent.
        RECT area{};
        GetClientRect(m_state->controller_parent, &area);
        m_window = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE, 0, 0, area.right,
                                   area.bottom, m_state->controller_parent, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
        m_state->engine_window = m_window;
    }
    ~FakeController() override {
        if (IsWindow(m_window)) DestroyWindow(m_window);
        if (m_state->controller == this) m_state->controller = nullptr;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        m_state->log.push_back("get_CoreWebView2");
        *view = m_view.get();
        m_view->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        if (dead) return kEngineGone;
        m_state->log.push_back("put_Bounds");
        m_state->bounds = bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        if (dead) return kEngineGone;
        m_state->log.push_back("put_IsVisible(" + flag(visible) + ")");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        if (dead) return kEngineGone;
        std::string call =
            std::string("MoveFocus(") +
            (reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC ? "PROGRAMMATIC" : "OTHER") +
            ")";
        // The runtime cannot give the focus to a window that cannot take it: one that is
        // minimized, or disabled, or in such a window.
        const HWND parent = m_state->controller_parent;
        const HWND top = GetAncestor(parent, GA_ROOT);
        if (IsIconic(top) || !IsWindowEnabled(parent) || !IsWindowEnabled(top)) {
            m_state->log.push_back(call + " refused");
            return E_INVALIDARG;
        }
        m_state->log.push_back(call);
        SetFocus(m_window);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        if (dead) return kEngineGone;
        m_state->log.push_back("NotifyParentWindowPositionChanged");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        if (dead) return kEngineGone;
        m_state->log.push_back("Close");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                           EventRegistrationToken*) override {
        m_state->log.push_back("add_GotFocus");
        on_got_focus = ComPtr<ICoreWebView2FocusChangedEventHandler>::share(handler);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                            EventRegistrationToken*) override {
        m_state->log.push_back("add_LostFocus");
        on_lost_focus = ComPtr<ICoreWebView2FocusChangedEventHandler>::share(handler);
        return S_OK;
    }
    ComPtr<ICoreWebView2FocusChangedEventHandler> on_got_focus;
    ComPtr<ICoreWebView2FocusChangedEventHandler> on_lost_focus;
    bool dead = false;

  private:
    std::shared_ptr<EngineState> m_state;
    ComPtr<FakeWebView> m_view;
    HWND m_window = nullptr;
};

class FakeEnvironment final : public Fake<stubs::ICoreWebView2Environment10> {
  public:
    explicit FakeEnvironment(std::shared_ptr<EngineState> state)
        : Fake({IID_ICoreWebView2Environment, IID_ICoreWebView2Environment2,
                IID_ICoreWebView2Environment3, IID_ICoreWebView2Environment4,
                IID_ICoreWebView2Environment5, IID_ICoreWebView2Environment6,
                IID_ICoreWebView2Environment7, IID_ICoreWebView2Environment8,
                IID_ICoreWebView2Environment9, IID_ICoreWebView2Environment10}),
          m_state(std::move(state)) {}
    ~FakeEnvironment() override {
        if (m_state->environment == this) m_state->environment = nullptr;
    }

    HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override {
        m_state->log.push_back("CreateCoreWebView2ControllerOptions");
        *options = make_com<FakeControllerOptions>().detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
        HWND parent, ICoreWebView2ControllerOptions*,
        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        m_state->log.push_back("CreateCoreWebView2ControllerWithOptions");
        m_state->controller_parent = parent;
        auto done =
            ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
        std::shared_ptr<EngineState> state = m_state;
        m_state->queue.post([state, done] {
            const auto controller = make_com<FakeController>(state);
            state->controller = controller.get();
            done->Invoke(S_OK, controller.get());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override {
        if (dead) return kEngineGone;
        if (FAILED(m_state->response_failure)) return m_state->response_failure;
        Response made{status, reason ? reason : L"", headers ? headers : L"", {}};
        char buffer[4096];
        ULONG read = 0;
        while (content && SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) {
            made.body.append(buffer, read);
        }
        *response = make_com<FakeResponse>(std::move(made)).detach();
        return S_OK;
    }
    bool dead = false;

  private:
    std::shared_ptr<EngineState> m_state;
};

Queue::Queue() {
    WNDCLASSEXW queue_class{};
    queue_class.cbSize = sizeof queue_class;
    queue_class.lpfnWndProc = &Queue::procedure;
    queue_class.hInstance = GetModuleHandleW(nullptr);
    queue_class.lpszClassName = kQueueClass;
    RegisterClassExW(&queue_class);
    m_window = CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Queue::~Queue() {
    DestroyWindow(m_window);
}

void Queue::post(std::function<void()> work) {
    m_work.push_back(std::move(work));
    PostMessageW(m_window, kRunWork, 0, 0);
}

void Queue::post_after(unsigned milliseconds, std::function<void()> work) {
    const UINT_PTR id = ++m_last_timer;
    m_timed.emplace(id, std::move(work));
    SetTimer(m_window, id, milliseconds, nullptr);
}

LRESULT CALLBACK Queue::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* queue = reinterpret_cast<Queue*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (queue && message == WM_TIMER) {
        KillTimer(window, wparam);
        const auto timed = queue->m_timed.find(wparam);
        if (timed == queue->m_timed.end()) return 0;
        std::function<void()> work = std::move(timed->second);
        queue->m_timed.erase(timed);
        work();
        return 0;
    }
    if (queue && message == kRunWork && !queue->m_work.empty()) {
        std::function<void()> work = std::move(queue->m_work.front());
        queue->m_work.erase(queue->m_work.begin());
        work();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

Engine make_engine(const std::shared_ptr<EngineState>& state) {
    Engine engine;
    engine.target_version = L"144.0.3719.77";
    engine.create_environment =
        [state](PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) -> HRESULT {
        state->log.push_back("CreateCoreWebView2EnvironmentWithOptions");
        state->browser_folder = browser_folder ? browser_folder : L"";
        state->data_folder_given = data_folder != nullptr;
        state->data_folder = data_folder ? data_folder : L"";
        CoTaskString arguments;
        CoTaskString language;
        CoTaskString target;
        options->get_AdditionalBrowserArguments(arguments.put());
        options->get_Language(language.put());
        options->get_TargetCompatibleBrowserVersion(target.put());
        state->browser_arguments = arguments.view();
        state->language = language.view();
        state->target_version = target.view();
        ComPtr<ICoreWebView2EnvironmentOptions6> options6;
        if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions6,
                                              reinterpret_cast<void**>(options6.put())))) {
            options6->get_AreBrowserExtensionsEnabled(&state->browser_extensions);
        }
        auto done =
            ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
        state->queue.post([state, done] {
            const auto environment = make_com<FakeEnvironment>(state);
            state->environment = environment.get();
            done->Invoke(S_OK, environment.get());
        });
        return S_OK;
    };
    return engine;
}

std::optional<Response> Events::request(std::wstring_view uri, std::wstring_view method) {
    const auto args = make_com<FakeRequestArgs>(std::wstring(uri), std::wstring(method));
    m_state->view->on_WebResourceRequested->Invoke(m_state->view, args.get());
    return args->response_given;
}

bool Events::new_window(std::wstring_view uri) {
    const auto args = make_com<FakeNewWindowArgs>(std::wstring(uri));
    m_state->view->on_NewWindowRequested->Invoke(m_state->view, args.get());
    return args->handled != FALSE;
}

bool Events::navigation_starting(std::wstring_view uri) {
    const auto args = make_com<FakeNavigationArgs>(std::wstring(uri));
    m_state->view->on_NavigationStarting->Invoke(m_state->view, args.get());
    return args->cancelled != FALSE;
}

void Events::web_message(std::wstring_view source, std::wstring_view text) {
    const auto args = make_com<FakeMessageArgs>(std::wstring(source), std::wstring(text));
    m_state->view->on_WebMessageReceived->Invoke(m_state->view, args.get());
}

std::optional<COREWEBVIEW2_PERMISSION_STATE> Events::permission_requested(
    std::wstring_view uri, COREWEBVIEW2_PERMISSION_KIND kind) {
    // Without a handler the engine decides for itself: for a second download, it asks the user
    // and keeps a refusal in the profile for good.
    if (!m_state->view->on_PermissionRequested) return std::nullopt;
    const auto args = make_com<FakePermissionArgs>(std::wstring(uri), kind);
    m_state->view->on_PermissionRequested->Invoke(m_state->view, args.get());
    return args->state;
}

void Events::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    // The engine keeps its view alive while the handlers run, whatever they let go of.
    const auto view = ComPtr<FakeWebView>::share(m_state->view);
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        view->dead = true;
        if (m_state->controller) m_state->controller->dead = true;
        if (m_state->environment) m_state->environment->dead = true;
        end_downloads(*m_state);
    }
    if (!view->on_ProcessFailed) return;
    const auto args = make_com<FakeProcessFailedArgs>(kind);
    view->on_ProcessFailed->Invoke(view.get(), args.get());
}

void Events::close_requested() {
    m_state->view->on_WindowCloseRequested->Invoke(m_state->view, nullptr);
}

void Events::full_screen(bool contains) {
    m_state->contains_full_screen = contains;
    m_state->view->on_ContainsFullScreenElementChanged->Invoke(m_state->view, nullptr);
}

void Events::content_loading() {
    m_state->view->on_ContentLoading->Invoke(m_state->view, nullptr);
}

ComPtr<FakeDownload> Events::download(DownloadPlan plan) {
    if (plan.automatic) {
        std::wstring_view address = plan.uri;
        if (address.starts_with(L"blob:")) address.remove_prefix(5);
        const auto key = std::pair{widen(origin_of(narrow(address))),
                                   COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS};
        const auto kept = m_state->permissions.find(key);
        COREWEBVIEW2_PERMISSION_STATE decision = kept == m_state->permissions.end()
                                                     ? COREWEBVIEW2_PERMISSION_STATE_DEFAULT
                                                     : kept->second;
        // Nothing kept: the engine asks the program, and then the user, who may say "Block".
        if (decision == COREWEBVIEW2_PERMISSION_STATE_DEFAULT) {
            decision = permission_requested(address, key.second)
                           .value_or(COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
        }
        if (decision != COREWEBVIEW2_PERMISSION_STATE_ALLOW) {
            m_state->log.push_back(decision == COREWEBVIEW2_PERMISSION_STATE_DEFAULT
                                       ? "asked the user for another download"
                                       : "blocked another download");
            return nullptr;
        }
    }
    const auto view = ComPtr<FakeWebView>::share(m_state->view);
    return start_download(m_state, std::move(plan),
                          [view](ICoreWebView2DownloadStartingEventArgs* args) {
                              view->on_DownloadStarting->Invoke(view.get(), args);
                          });
}

}  // namespace tansy::win32::testing
