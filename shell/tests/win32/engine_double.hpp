// A recording double of the WebView2 engine, as far as the host uses it. It writes every call it
// receives into one log, in order, keeps the handlers the host registers so that a test can fire
// their events, and completes the engine's asynchronous calls through the thread's message queue
// as the engine does. It computes nothing on the host's behalf.
#pragma once

#include "com.hpp"
#include "web_view_host.hpp"
#include "webview2_stubs.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tansy::win32::testing {

// The interfaces and the reference count of a double's object: it answers for every interface
// of its line that the host may ask for.
template <typename Stub>
class Fake : public Stub {
  public:
    explicit Fake(std::vector<IID> interfaces) : m_interfaces(std::move(interfaces)) {}
    Fake(const Fake&) = delete;
    Fake& operator=(const Fake&) = delete;
    virtual ~Fake() = default;

    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        bool known = IsEqualIID(iid, IID_IUnknown);
        for (const IID& each : m_interfaces) known = known || IsEqualIID(iid, each);
        if (!known) return E_NOINTERFACE;
        *out = static_cast<Stub*>(this);
        AddRef();
        return S_OK;
    }

  private:
    std::vector<IID> m_interfaces;
    ULONG m_references = 1;
};

using Log = std::vector<std::string>;

// What the runtime answers on the objects of an engine whose browser process has ended.
inline constexpr HRESULT kEngineGone = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// The handlers of one event, in the order they were added: the engine calls every one of them, as
// the runtime does for each part of a program that registers its own.
template <typename Handler>
class Handlers {
  public:
    void add(Handler* handler, EventRegistrationToken* token) {
        token->value = ++m_last_token;
        m_list.emplace_back(token->value, ComPtr<Handler>::share(handler));
    }
    void remove(EventRegistrationToken token) {
        std::erase_if(m_list, [&](const auto& entry) { return entry.first == token.value; });
    }
    explicit operator bool() const { return !m_list.empty(); }
    // `handlers->Invoke(sender, args)` raises the event.
    const Handlers* operator->() const { return this; }
    template <typename... Arguments>
    HRESULT Invoke(Arguments... arguments) const {
        const auto list = m_list;  // a handler may add or remove handlers meanwhile
        for (const auto& [token, handler] : list) handler->Invoke(arguments...);
        return S_OK;
    }

  private:
    std::vector<std::pair<__int64, ComPtr<Handler>>> m_list;
    __int64 m_last_token = 0;
};

// Runs work on the thread's message queue, the way the engine completes its asynchronous calls.
class Queue {
  public:
    Queue();
    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    void post(std::function<void()> work);
    // The same once `milliseconds` have passed, as work that takes the engine a while.
    void post_after(UINT milliseconds, std::function<void()> work);

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    HWND m_window = nullptr;
    std::vector<std::function<void()>> m_work;
    std::map<UINT_PTR, std::function<void()>> m_later;
    UINT_PTR m_last_timer = 0;
};

struct Response {
    int status = 0;
    std::wstring reason;
    std::wstring headers;
    std::string body;
};

// A download the page starts, and how the engine's part of it goes.
struct DownloadPlan {
    std::wstring uri;   // its address: "blob:http://tansy.localhost/<id>" for the page's saves
    std::wstring name;  // the name the page asks for
    std::string bytes;
    // The bytes arrive in this many pieces, `pause` apart; a save of the game's files is one.
    int pieces = 1;
    unsigned pause = 0;
    // The engine interrupts it for this, once half of its pieces are written.
    std::optional<COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON> interrupt = {};
    // It follows another download of the page without a gesture of its own, as a save's second
    // file does: the engine holds it to the multiple-automatic-downloads permission.
    bool automatic = false;
    // Where the finished file goes, as the feedback tracker reports the runtime to put it.
    enum class Landing {
        as_set,    // at the result path, replacing what is there, as the documentation says
        numbered,  // beside a file that holds the result path, its own name numbered
        moved,     // into the folder `moved_to`, whatever the result path says
    };
    Landing landing = Landing::as_set;
    std::wstring moved_to = {};
    // What TotalBytesToReceive says, when not the bytes' own size.
    std::optional<INT64> announced = {};
    // It goes silent, as the tracker reports StateChanged missing: no byte and no state more once
    // half of its pieces are written (`midway`), or once the whole file lies at its path, its state
    // still in progress (`at_end`).
    enum class Silence { none, midway, at_end };
    Silence silence = Silence::none;
    // Once the file is whole at its path, a virus scanner holds it open, sharing nothing, this
    // many milliseconds.
    unsigned scanned_for = 0;
};

class FakeSettings;
class FakeProfile;
class FakeDownload;
class FakeController;
class FakeWebView;
class FakeEnvironment;

// A request of the page, and what became of it.
struct PageRequestSeen {
    std::wstring uri;
    // No filter of the host's matched it: the engine sent it out over the network itself.
    bool to_network = false;
    std::optional<Response> answer;  // the host's, when it gave one
};

// What the engine saw and holds; shared by all of the double's objects.
struct EngineState {
    Log log;
    // The URI wildcards the host asked WebResourceRequested for, as given.
    std::vector<std::wstring> resource_filters;
    // Every request made through Events::request, in order.
    std::vector<PageRequestSeen> requests;
    Queue queue;
    // When set, CreateWebResourceResponse fails with it.
    HRESULT response_failure = S_OK;
    bool contains_full_screen = false;
    std::wstring browser_folder;  // what CreateCoreWebView2EnvironmentWithOptions received
    std::wstring data_folder;
    bool data_folder_given = false;
    std::wstring browser_arguments;
    std::wstring language;
    std::wstring target_version;
    BOOL browser_extensions = TRUE;
    std::vector<std::wstring> scripts;           // in the order they were added
    std::vector<std::wstring> executed_scripts;  // ExecuteScript, in order
    // Whether the page runs scripts; while it does not, what ExecuteScript was asked to report back
    // waits for it.
    bool page_answers = true;
    std::vector<ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>> waiting_scripts;
    // WEBVIEW2_DEFAULT_BACKGROUND_COLOR as the latest environment found it when it was made.
    std::wstring background_variable;
    // The colour under the page that each controller was made with, in order.
    std::vector<COREWEBVIEW2_COLOR> backgrounds;
    // Each controller asked for fails with the next of these while any are left.
    std::vector<HRESULT> controller_failures;
    // How long making an environment takes (the first start, which makes the engine's data, takes
    // seconds).
    UINT environment_time = 0;
    HWND controller_parent = nullptr;
    // The engine's own window inside the parent, which takes the keyboard focus from MoveFocus.
    HWND engine_window = nullptr;
    RECT bounds{};

    // What the profile keeps, by origin and kind, as earlier runs left it: a "Block" of a page's
    // second automatic download stays for good.
    std::map<std::pair<std::wstring, COREWEBVIEW2_PERMISSION_KIND>, COREWEBVIEW2_PERMISSION_STATE>
        permissions;
    // Every download the engine started, in order (each a FakeDownload).
    std::vector<ComPtr<ICoreWebView2DownloadOperation>> downloads;
    // Another copy of the program uses the same browser process, as one started with the same
    // data folder does: closing this one's controller leaves the process, and its downloads,
    // running.
    bool shared_browser = false;
    // The controller's IsVisible, as the host last put it.
    BOOL visible = FALSE;

    // The latest of each, while the host holds it.
    FakeEnvironment* environment = nullptr;
    FakeController* controller = nullptr;
    FakeWebView* view = nullptr;
};

// The host's way in: the double's CreateCoreWebView2EnvironmentWithOptions.
Engine make_engine(const std::shared_ptr<EngineState>& state);

// The events a test fires, as the engine would, at the handlers the host registered.
class Events {
  public:
    explicit Events(std::shared_ptr<EngineState> state) : m_state(std::move(state)) {}

    // A request of the page. As the engine does, it raises WebResourceRequested only when the
    // address matches one of the host's filters, and otherwise sends the request out itself. The
    // response the host put into the event; nothing when it put none or was not asked.
    std::optional<Response> request(std::wstring_view uri, std::wstring_view method = L"GET");
    // Whether the host marked the request handled.
    bool new_window(std::wstring_view uri);
    // The main frame is about to navigate to `uri` (a redirect raises it again); whether the host
    // cancelled the navigation.
    bool navigation_starting(std::wstring_view uri);
    // A frame inside the page is about to navigate to `uri`: the runtime raises the view's
    // FrameNavigationStarting, never its NavigationStarting, which is the main frame's. Whether
    // the host cancelled it.
    bool frame_navigation_starting(std::wstring_view uri);
    // `source` empty: the engine cannot name the sender. Whether the host read the message's text.
    bool web_message(std::wstring_view source, std::wstring_view text);
    // The state the host gave the request; nothing when it has no handler for permissions.
    std::optional<COREWEBVIEW2_PERMISSION_STATE> permission_requested(
        std::wstring_view uri, COREWEBVIEW2_PERMISSION_KIND kind);
    // One of the engine's processes ended or hangs. After the browser process, the engine's objects
    // refuse every call, as a dead engine's do.
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    // The browser process ended, told through the environment; a failed end makes the engine's
    // objects refuse every call.
    void browser_process_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind);
    // The browser process failed, told both ways as the engine does, in either order.
    void browser_process_failed(bool environment_first);
    // The browser process ends and its objects refuse every call, but the engine has not told it
    // yet: its events are still on their way.
    void browser_process_ends_untold();
    // Keeps the current view and environment alive, as the engine does while it may still raise
    // their events, until the result is let go of; the events above then come from them even
    // after the host has let go of them and made new ones.
    std::shared_ptr<void> hold_engine();
    // The page stops running scripts, and the engine says it does not answer (as it goes on saying
    // every few seconds while that lasts, through process_failed); then it answers again, and what
    // waited for it is reported back.
    void page_stops_answering();
    void page_answers_again();
    void close_requested();
    // Tab past the page's last control (Shift+Tab, `forward` false, past its first), with the
    // keyboard in the page: whether the host took the keyboard.
    bool tab_out_of_page(bool forward);
    void full_screen(bool contains);
    void content_loading();
    // The page starts a download (see engine_downloads.hpp); nothing when the engine blocked it.
    ComPtr<FakeDownload> download(DownloadPlan plan);

  private:
    std::shared_ptr<EngineState> m_state;
};

}  // namespace tansy::win32::testing
