/*
 * Plays the browser engine to the host: the creation function from make_engine yields an
 * environment, the environment yields a controller, and the controller builds its view. Creations
 * complete through the queue in the shared EngineState, so the thread's messages must be pumped
 * before the next object exists. That state also carries the log, the recorded arguments and
 * borrowed pointers to the latest environment, controller and view. Events follows those pointers
 * to the handlers the host registered and calls them directly, so most of its methods need a live
 * view with the handler in place. A dead flag on each object makes its guarded calls fail once the
 * engine has ended.
 */
#include "engine_double.hpp"

#include "commands.hpp"
#include "engine_downloads.hpp"
#include "engine_event_args.hpp"
#include "engine_options.hpp"
#include "engine_view.hpp"
#include "environment_options.hpp"

#include <commctrl.h>
#include <shlwapi.h>

#include <algorithm>
#include <cwchar>

namespace tansy::win32::testing {
namespace {

// The filters' wildcards, as the engine documents them: "*" matches any run of characters, "?"
// any one character.
bool matches(std::wstring_view pattern, std::wstring_view uri) {
    // Recursion eats one pattern character at a time, so an exhausted pattern matches only an
    // exhausted address: the whole address has to match, not just its beginning.
    if (pattern.empty()) return uri.empty();
    if (pattern.front() == L'*') {
        // The bound is inclusive so that the star may also swallow everything that is left: "ab*"
        // matches "ab" with skip 0 on an empty rest. For "*b" against "ab", skip 0 compares "b"
        // with "ab" and fails, and skip 1 compares "b" with "b" and succeeds.
        for (std::size_t skip = 0; skip <= uri.size(); ++skip) {
            if (matches(pattern.substr(1), uri.substr(skip))) return true;
        }
        return false;
    }
    // The emptiness test comes first because front() needs a character; it also means that "?"
    // does not match the end of the address.
    return !uri.empty() && (pattern.front() == L'?' || pattern.front() == uri.front()) &&
           matches(pattern.substr(1), uri.substr(1));
}

}  // namespace

// Owns the view and a real child window inside the host's parent window, so focus and window
// destruction behave as Win32 has them. The state points back at it without a reference, and the
// parent's subclass holds its bare address; the destructor has to undo both.
class FakeController final : public Fake<stubs::ICoreWebView2Controller> {
  public:
    explicit FakeController(std::shared_ptr<EngineState> state)
        : Fake({IID_ICoreWebView2Controller}),
          m_state(state),
          m_view(make_com<FakeWebView>(state)) {
        // A borrowed pointer: the reference that keeps the view alive is m_view's, plus whichever
        // the host takes through get_CoreWebView2.
        m_state->view = m_view.get();
        // As the runtime does, the engine draws into a window of its own inside the parent.
        m_parent = m_state->controller_parent;
        // The child window fills the parent's client area as it is at this moment. put_Bounds
        // later only records the rectangle and does not resize this window.
        RECT area{};
        GetClientRect(m_parent, &area);
        m_window =
            CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE, 0, 0, area.right, area.bottom,
                            m_parent, nullptr, GetModuleHandleW(nullptr), nullptr);
        m_state->engine_window = m_window;
        // The subclass receives this object's address as its data, so it must be gone before the
        // object is.
        SetWindowSubclass(m_parent, &FakeController::parent_procedure, kParentWatch,
                          reinterpret_cast<DWORD_PTR>(this));
    }
    ~FakeController() override {
        // The parent may have been destroyed first, taking the child window with it; each handle
        // is therefore checked before use.
        if (IsWindow(m_parent)) {
            RemoveWindowSubclass(m_parent, &FakeController::parent_procedure, kParentWatch);
        }
        if (IsWindow(m_window)) DestroyWindow(m_window);
        // A newer controller may already have taken the slot, and its pointer must survive the end
        // of this one.
        if (m_state->controller == this) m_state->controller = nullptr;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        m_state->log.push_back("get_CoreWebView2");
        *view = m_view.get();
        // The caller receives a reference of its own and releases it independently of the
        // controller.
        m_view->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        // Refusal comes before the log entry and the state change, here and in the guarded calls
        // below, so a call on a dead controller leaves no trace in the log.
        if (dead) return kEngineGone;
        m_state->log.push_back("put_Bounds");
        m_state->bounds = bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        if (dead) return kEngineGone;
        m_state->log.push_back("put_IsVisible(" + flag(visible) + ")");
        m_state->visible = visible;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        if (dead) return kEngineGone;
        // The documentation names no refusal: the engine's window asks for the focus, as
        // SetFocus does, whatever the window it is in can take.
        const char* name = "OTHER";
        if (reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC) name = "PROGRAMMATIC";
        if (reason == COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT) name = "NEXT";
        if (reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS) name = "PREVIOUS";
        m_state->log.push_back(std::string("MoveFocus(") + name + ")");
        // Moves the actual keyboard focus, so the windows involved get their usual focus messages
        // and a test can ask Windows where the focus went.
        SetFocus(m_window);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        if (dead) return kEngineGone;
        m_state->log.push_back("NotifyParentWindowPositionChanged");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        // A second Close, or one after the engine died, is refused and logs nothing; the window
        // and the exit event are thus dealt with at most once here.
        if (dead) return kEngineGone;
        m_state->log.push_back("Close");
        // Closed, the view refuses most calls and lets go of its window.
        closed = true;
        dead = true;
        // The host may hold the view longer than the controller, so the view carries a flag of its
        // own.
        m_view->dead = true;
        if (IsWindow(m_window)) DestroyWindow(m_window);
        // Done before the shared-browser test below, so it happens whether or not the browser
        // process goes on.
        detach_downloads(*m_state);
        // Its browser process, serving no other view, ends normally, and the environment says so.
        if (m_state->shared_browser) return S_OK;
        // The work captures the state and not this controller, which the host may release before
        // the queue gets to it. Posting also lets Close return before the exit is reported. If the
        // environment has been released by then, browser_process_exited finds none and does
        // nothing.
        std::shared_ptr<EngineState> state = m_state;
        m_state->queue.post([state] {
            Events(state).browser_process_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                           EventRegistrationToken*) override {
        m_state->log.push_back("add_GotFocus");
        // There is one slot for each focus event: a later registration replaces the earlier one,
        // and the token is left unwritten. The move-focus event below keeps a list instead.
        on_got_focus = ComPtr<ICoreWebView2FocusChangedEventHandler>::share(handler);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                            EventRegistrationToken*) override {
        m_state->log.push_back("add_LostFocus");
        on_lost_focus = ComPtr<ICoreWebView2FocusChangedEventHandler>::share(handler);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* handler,
                           EventRegistrationToken* token) override {
        m_state->log.push_back("add_MoveFocusRequested");
        on_move_focus_requested.add(handler, token);
        return S_OK;
    }
    Handlers<ICoreWebView2MoveFocusRequestedEventHandler> on_move_focus_requested;
    ComPtr<ICoreWebView2FocusChangedEventHandler> on_got_focus;
    ComPtr<ICoreWebView2FocusChangedEventHandler> on_lost_focus;
    // Set by Close and by engine_dies, whereas closed is set by Close alone. The parent's watch
    // reads both, so neither an orderly close nor a dead engine is logged as a window lost too
    // early.
    bool dead = false;
    bool closed = false;

  private:
    // Windows tells subclasses apart by procedure and id together, so removal must pass the same
    // pair as installation.
    static constexpr UINT_PTR kParentWatch = 7;
    // A window taken away from under a view that was not closed leaves the engine drawing into
    // nothing: the log says so.
    static LRESULT CALLBACK parent_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam, UINT_PTR, DWORD_PTR self) {
        auto* controller = reinterpret_cast<FakeController*>(self);
        // WM_DESTROY reaches the parent before its child windows are destroyed, so this entry
        // precedes the loss of the engine's own window in it.
        if (message == WM_DESTROY && !controller->closed && !controller->dead) {
            controller->m_state->log.push_back("the view's window destroyed before Close");
        }
        // WM_NCDESTROY is the last message a window gets, hence the last chance to take the
        // subclass off. The message still goes on down the chain afterwards.
        if (message == WM_NCDESTROY) {
            RemoveWindowSubclass(window, &FakeController::parent_procedure, kParentWatch);
        }
        return DefSubclassProc(window, message, wparam, lparam);
    }

    std::shared_ptr<EngineState> m_state;
    ComPtr<FakeWebView> m_view;
    HWND m_parent = nullptr;
    HWND m_window = nullptr;
};

// Answers for the whole line of environment interfaces with one pointer, as each extends the one
// before. It keeps its own copy of the background variable, so a later environment started with
// another value does not change the controllers this one makes.
class FakeEnvironment final : public Fake<stubs::ICoreWebView2Environment10> {
  public:
    explicit FakeEnvironment(std::shared_ptr<EngineState> state)
        : Fake({IID_ICoreWebView2Environment, IID_ICoreWebView2Environment2,
                IID_ICoreWebView2Environment3, IID_ICoreWebView2Environment4,
                IID_ICoreWebView2Environment5, IID_ICoreWebView2Environment6,
                IID_ICoreWebView2Environment7, IID_ICoreWebView2Environment8,
                IID_ICoreWebView2Environment9, IID_ICoreWebView2Environment10}),
          m_state(std::move(state)),
          m_background_variable(m_state->background_variable) {}
    ~FakeEnvironment() override {
        // Clears the slot only while it is still this environment's; a successor may have filled
        // it already.
        if (m_state->environment == this) m_state->environment = nullptr;
    }

    HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override {
        m_state->log.push_back("CreateCoreWebView2ControllerOptions");
        *options = make_com<FakeControllerOptions>().detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
        HWND parent, ICoreWebView2ControllerOptions* options,
        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        m_state->log.push_back("CreateCoreWebView2ControllerWithOptions");
        // The controller's constructor reads the parent from here when the posted work runs, not
        // from an argument.
        m_state->controller_parent = parent;
        // The variable, when the environment found it set, wins over the options.
        COREWEBVIEW2_COLOR background{255, 255, 255, 255};
        ComPtr<ICoreWebView2ControllerOptions3> options3;
        // The options may be null or lack this interface; the opaque white set above then stands
        // unless the variable overrides it.
        if (options &&
            SUCCEEDED(options->QueryInterface(IID_ICoreWebView2ControllerOptions3,
                                              reinterpret_cast<void**>(options3.put())))) {
            options3->get_DefaultBackgroundColor(&background);
        }
        background = colour_of(m_background_variable).value_or(background);
        // The posted work shares ownership of this record, which keeps the bare pointer given to
        // the subclass valid until that work has run. Whichever way the creation ends, finish
        // takes the subclass off first.
        auto pending = std::make_shared<PendingController>();
        pending->done =
            ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
        pending->parent = parent;
        // The engine ends the making with E_ABORT when the parent window is destroyed meanwhile,
        // before DestroyWindow returns.
        SetWindowSubclass(parent, &FakeEnvironment::pending_parent, kPendingWatch,
                          reinterpret_cast<DWORD_PTR>(pending.get()));
        std::shared_ptr<EngineState> state = m_state;
        m_state->queue.post([state, pending, background] {
            // The parent was destroyed while this waited and the handler has had its E_ABORT;
            // going on would complete one request twice.
            if (pending->finished) return;
            // Before the handler is called, so that a handler which destroys the parent window
            // does not get E_ABORT on top of its result.
            pending->finish();
            // Each attempt uses up one failure from the front. With a single E_FAIL in the list,
            // the first creation reports E_FAIL and the second succeeds; a failed attempt makes no
            // controller and records no background.
            if (!state->controller_failures.empty()) {
                const HRESULT failure = state->controller_failures.front();
                state->controller_failures.erase(state->controller_failures.begin());
                pending->done->Invoke(failure, nullptr);
                return;
            }
            // This reference lasts only for the callback. The state's pointer is set before the
            // handler runs, and a host that takes no reference there loses the controller when
            // this work ends.
            const auto controller = make_com<FakeController>(state);
            state->controller = controller.get();
            state->backgrounds.push_back(background);
            pending->done->Invoke(S_OK, controller.get());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                             EventRegistrationToken* token) override {
        m_state->log.push_back("add_BrowserProcessExited");
        on_browser_process_exited.add(handler, token);
        return S_OK;
    }
    Handlers<ICoreWebView2BrowserProcessExitedEventHandler> on_browser_process_exited;
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override {
        if (dead) return kEngineGone;
        if (FAILED(m_state->response_failure)) return m_state->response_failure;
        // Null strings become empty ones, since a std::wstring cannot be built from a null
        // pointer.
        Response made{status, reason ? reason : L"", headers ? headers : L"", {}};
        char buffer[4096];
        ULONG read = 0;
        // Reads from the stream's current position until a read fails or yields nothing; a null
        // stream gives an empty body. A body of 5000 bytes in a stream that fills the buffer comes
        // as 4096, then 904, then 0, which ends the loop.
        while (content && SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) {
            made.body.append(buffer, read);
        }
        *response = make_com<FakeResponse>(std::move(made)).detach();
        return S_OK;
    }
    bool dead = false;

  private:
    static constexpr UINT_PTR kPendingWatch = 8;
    // One controller creation under way. It ends once, through the posted work or through the
    // parent's WM_DESTROY, whichever comes first; finished tells the loser to do nothing.
    struct PendingController {
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done;
        HWND parent = nullptr;
        bool finished = false;
        void finish() {
            finished = true;
            // During WM_DESTROY the window still exists, so the subclass comes off there as well,
            // and pending_parent needs no WM_NCDESTROY case.
            if (IsWindow(parent)) {
                RemoveWindowSubclass(parent, &FakeEnvironment::pending_parent, kPendingWatch);
            }
        }
    };
    static LRESULT CALLBACK pending_parent(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                           UINT_PTR, DWORD_PTR pending_data) {
        auto* pending = reinterpret_cast<PendingController*>(pending_data);
        if (message == WM_DESTROY && !pending->finished) {
            // A reference for the length of the call: should the handler pump messages, the posted
            // work can run and drop the record that pending points to.
            const auto done = pending->done;
            pending->finish();
            done->Invoke(E_ABORT, nullptr);
        }
        return DefSubclassProc(window, message, wparam, lparam);
    }

    // Must stay declared ahead of m_background_variable: members are initialised in this order,
    // and that one reads through m_state because the constructor's argument has been moved from by
    // then.
    std::shared_ptr<EngineState> m_state;
    std::wstring m_background_variable;
};

// The function it returns shares ownership of the state and can be called again, as after an
// engine failure. Each call overwrites the recorded arguments, so they describe the latest
// environment, while the log keeps growing.
Engine make_engine(const std::shared_ptr<EngineState>& state) {
    Engine engine;
    engine.target_version = L"144.0.3719.77";
    engine.create_environment =
        [state](PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) -> HRESULT {
        state->log.push_back("CreateCoreWebView2EnvironmentWithOptions");
        // The engine takes the colour under the page from the environment it starts with.
        wchar_t background[64] = {};
        // When the value fits, the result is its length without the terminator; when it does not,
        // it is the size needed including the terminator. A value of 63 characters returns 63 and
        // is kept, one of 64 returns 65 and counts as unset, as does a result of 0.
        const DWORD length =
            GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", background, 64);
        state->background_variable = length > 0 && length < 64 ? background : L"";
        state->browser_folder = browser_folder ? browser_folder : L"";
        // Recorded apart from the path because a null folder and an empty one both end up as an
        // empty string.
        state->data_folder_given = data_folder != nullptr;
        state->data_folder = data_folder ? data_folder : L"";
        CoTaskString arguments;
        CoTaskString language;
        CoTaskString target;
        // The options are used unchecked, so the host must pass an object. The strings are copied
        // into the state because these locals end with the call.
        options->get_AdditionalBrowserArguments(arguments.put());
        options->get_Language(language.put());
        options->get_TargetCompatibleBrowserVersion(target.put());
        state->browser_arguments = arguments.view();
        state->language = language.view();
        state->target_version = target.view();
        ComPtr<ICoreWebView2EnvironmentOptions6> options6;
        // Options without this interface leave the recorded value as it was, which is TRUE in a
        // fresh state.
        if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions6,
                                              reinterpret_cast<void**>(options6.put())))) {
            options6->get_AreBrowserExtensionsEnabled(&state->browser_extensions);
        }
        // The handler is called after this function has returned, so the posted work needs a
        // reference of its own.
        auto done =
            ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
        auto made = [state, done] {
            const auto environment = make_com<FakeEnvironment>(state);
            state->environment = environment.get();
            done->Invoke(S_OK, environment.get());
        };
        // Even with no delay the completion goes through the queue, so the host gets S_OK back
        // before its handler runs.
        if (state->environment_time > 0) {
            state->queue.post_after(state->environment_time, std::move(made));
        } else {
            state->queue.post(std::move(made));
        }
        return S_OK;
    };
    return engine;
}

std::optional<Response> Events::request(std::wstring_view uri, std::wstring_view method) {
    // The entry is made first so that requests sent to the network are recorded too. This
    // reference holds only until the vector next grows; after the handler has run, the entry is
    // reached through back() instead, which takes for granted that the handler raised no further
    // request.
    PageRequestSeen& seen = m_state->requests.emplace_back(
        PageRequestSeen{.uri = std::wstring(uri), .to_network = false, .answer = std::nullopt});
    const bool filtered =
        std::ranges::any_of(m_state->resource_filters,
                            [uri](const std::wstring& filter) { return matches(filter, uri); });
    // Both a matching filter and a handler are needed for the host to be asked. A request it was
    // asked about but left unanswered has to_network false and no answer, which tells it apart
    // from one that was sent out.
    if (!filtered || !m_state->view->on_WebResourceRequested) {
        seen.to_network = true;
        return std::nullopt;
    }
    const auto args = make_com<FakeRequestArgs>(std::wstring(uri), std::wstring(method));
    m_state->view->on_WebResourceRequested->Invoke(m_state->view, args.get());
    m_state->requests.back().answer = args->response_given;
    return args->response_given;
}

// Like its neighbours below, this calls straight through the state's pointer without a check. The
// arguments object is held here, so what the handler set in it can still be read after the call.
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

bool Events::frame_navigation_starting(std::wstring_view uri) {
    const auto args = make_com<FakeNavigationArgs>(std::wstring(uri));
    m_state->view->on_FrameNavigationStarting->Invoke(m_state->view, args.get());
    return args->cancelled != FALSE;
}

bool Events::web_message(std::wstring_view source, std::wstring_view text) {
    const auto args = make_com<FakeMessageArgs>(std::wstring(source), std::wstring(text));
    m_state->view->on_WebMessageReceived->Invoke(m_state->view, args.get());
    return args->read;
}

std::optional<COREWEBVIEW2_PERMISSION_STATE> Events::permission_requested(
    std::wstring_view uri, COREWEBVIEW2_PERMISSION_KIND kind) {
    // Without a handler the engine decides for itself: for a second download, it asks the user
    // and keeps a refusal in the profile for good.
    if (!m_state->view->on_PermissionRequested) return std::nullopt;
    const auto args = make_com<FakePermissionArgs>(std::wstring(uri), kind);
    m_state->view->on_PermissionRequested->Invoke(m_state->view, args.get());
    // A handler that sets nothing still yields a value, the state the arguments hold; an empty
    // result therefore means only that no handler was registered.
    return args->state;
}

namespace {

// Marks whatever objects still exist and raises no host event on them itself; telling the host is
// left to the callers. The controller becomes dead but not closed. browser_process_failed comes
// through here twice, which sets the same flags again.
void engine_dies(EngineState& state) {
    if (state.view) state.view->dead = true;
    if (state.controller) state.controller->dead = true;
    if (state.environment) state.environment->dead = true;
    end_downloads(state);
}

}  // namespace

void Events::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    // The engine keeps its view alive while the handlers run, whatever they let go of.
    const auto view = ComPtr<FakeWebView>::share(m_state->view);
    if (!view) return;
    // The objects die before the handler runs, so a host that calls them from within it already
    // gets kEngineGone. Other kinds of failure leave the flags alone.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) engine_dies(*m_state);
    if (!view->on_ProcessFailed) return;
    const auto args = make_com<FakeProcessFailedArgs>(kind);
    view->on_ProcessFailed->Invoke(view.get(), args.get());
}

void Events::browser_process_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
    const auto environment = ComPtr<FakeEnvironment>::share(m_state->environment);
    if (!environment) return;
    // Only a failed exit kills the objects. After the normal one that Close posts, the environment
    // still works and can make another controller.
    if (kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED) engine_dies(*m_state);
    if (!environment->on_browser_process_exited) return;
    const auto args = make_com<FakeBrowserExitedArgs>(kind);
    environment->on_browser_process_exited->Invoke(environment.get(), args.get());
}

void Events::browser_process_failed(bool environment_first) {
    // Both told, whatever the host lets go of when told the first time.
    const std::shared_ptr<void> held = hold_engine();
    if (environment_first) {
        browser_process_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
        process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    } else {
        process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
        browser_process_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
    }
}

void Events::browser_process_ends_untold() {
    engine_dies(*m_state);
}

std::shared_ptr<void> Events::hold_engine() {
    struct Held {
        ComPtr<FakeWebView> view;
        ComPtr<FakeEnvironment> environment;
    };
    // The shared pointer to void remembers how to destroy Held, so the caller can keep the objects
    // without knowing their types. The controller is not among them and goes as soon as the host
    // releases it.
    return std::make_shared<Held>(Held{ComPtr<FakeWebView>::share(m_state->view),
                                       ComPtr<FakeEnvironment>::share(m_state->environment)});
}

void Events::page_stops_answering() {
    // Lowered before the event, so a handler that reacts by running a script already meets a
    // silent page.
    m_state->page_answers = false;
    process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
}

void Events::page_answers_again() {
    m_state->page_answers = true;
    for (auto& done : m_state->waiting_scripts) {
        // Each completion is posted with a copy of its handler, so clearing the list below drops
        // only the list's own references. What is reported is "0", whatever the script was.
        m_state->queue.post([done] { done->Invoke(S_OK, L"0"); });
    }
    m_state->waiting_scripts.clear();
}

void Events::close_requested() {
    // The handler may well tear the view down; this reference keeps the sender and its handler
    // slot in existence until the call returns.
    const auto view = ComPtr<FakeWebView>::share(m_state->view);
    view->on_WindowCloseRequested->Invoke(view.get(), nullptr);
}

bool Events::tab_out_of_page(bool forward) {
    const auto controller = ComPtr<FakeController>::share(m_state->controller);
    const auto args = make_com<FakeMoveFocusArgs>(
        forward ? COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT : COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS);
    // This event has a list of handlers, so with none registered the call does nothing and the
    // arguments stay as they were made.
    controller->on_move_focus_requested->Invoke(controller.get(), args.get());
    // Not handled, the keyboard goes round the page's own controls and stays in the engine's
    // window (the host's other windows are no tab stops of the engine's own).
    if (!args->handled && IsWindow(m_state->engine_window)) SetFocus(m_state->engine_window);
    return args->handled != FALSE;
}

void Events::full_screen(bool contains) {
    // The event carries no arguments, so the new value has to be in place before a handler asks
    // for it.
    m_state->contains_full_screen = contains;
    m_state->view->on_ContainsFullScreenElementChanged->Invoke(m_state->view, nullptr);
}

void Events::content_loading() {
    m_state->view->on_ContentLoading->Invoke(m_state->view, nullptr);
}

ComPtr<FakeDownload> Events::download(DownloadPlan plan) {
    if (plan.automatic) {
        std::wstring_view address = plan.uri;
        // Five is the length of "blob:". What remains is the address inside, from which the origin
        // for the permission key is taken.
        if (address.starts_with(L"blob:")) address.remove_prefix(5);
        const auto key = std::pair{widen(origin_of(narrow(address))),
                                   COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS};
        // A kept ALLOW or DENY settles the matter without asking the host; a kept DEFAULT counts
        // the same as nothing kept.
        const auto kept = m_state->permissions.find(key);
        COREWEBVIEW2_PERMISSION_STATE decision = kept == m_state->permissions.end()
                                                     ? COREWEBVIEW2_PERMISSION_STATE_DEFAULT
                                                     : kept->second;
        // Nothing kept: the engine asks the program, and then the user, who may say "Block".
        if (decision == COREWEBVIEW2_PERMISSION_STATE_DEFAULT) {
            // The host is asked with the address stripped of its prefix, not with the bare origin.
            // Having no handler gives DEFAULT, and so the user would be asked.
            decision = permission_requested(address, key.second)
                           .value_or(COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
        }
        // Whatever is not ALLOW starts no download; the log tells the two outcomes apart. The
        // decision is not written back, so the next automatic download asks again unless the test
        // put an entry in permissions.
        if (decision != COREWEBVIEW2_PERMISSION_STATE_ALLOW) {
            m_state->log.push_back(decision == COREWEBVIEW2_PERMISSION_STATE_DEFAULT
                                       ? "asked the user for another download"
                                       : "blocked another download");
            return nullptr;
        }
    }
    const auto view = ComPtr<FakeWebView>::share(m_state->view);
    // The callback owns a reference to the view, so the starting event can still be raised on it
    // if the host lets go in the meantime. The plan is moved from here on, which is why the
    // address taken from it stays inside the block above.
    return start_download(m_state, std::move(plan),
                          [view](ICoreWebView2DownloadStartingEventArgs* args) {
                              view->on_DownloadStarting->Invoke(view.get(), args);
                          });
}

}  // namespace tansy::win32::testing
