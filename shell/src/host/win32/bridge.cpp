#include "bridge.hpp"

#include "bridge_scripts.hpp"
#include "environment_options.hpp"

#include <optional>
#include <string>
#include <utility>

namespace tansy::win32 {

using nlohmann::json;

namespace {

constexpr char kWebViewChannel[] = "window.chrome.webview";

// Deeper than any message the bridge's scripts send. Copying and writing out a value recurses
// once per level on the main thread's stack, which a document's message must not be able to
// exhaust.
constexpr int kDeepestMessage = 64;
// Longer than any message the bridge's scripts send, in UTF-16 code units; the text is copied
// and parsed on the main thread, which a document's message must not be able to hold up.
constexpr std::size_t kLargestMessage = std::size_t{1} << 20;

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// `text` as JSON, with whatever lies deeper than kDeepestMessage left out and `too_deep` set. The
// parser itself keeps its levels on the heap.
json parse_message(const std::string& text, bool& too_deep) {
    return json::parse(
        text,
        [&too_deep](int depth, json::parse_event_t event, json&) {
            const bool opens = event == json::parse_event_t::object_start ||
                               event == json::parse_event_t::array_start;
            if (opens && depth >= kDeepestMessage) {
                too_deep = true;
                return false;
            }
            return true;
        },
        false);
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
            {"position", position_json(area.left, area.top)},
            {"size", size_json(area.right - area.left, area.bottom - area.top)},
            {"scale_factor", dpi_x / 96.0}};
}

}  // namespace

json position_json(long x, long y) {
    return {{"x", x}, {"y", y}};
}

json size_json(long width, long height) {
    return {{"width", width}, {"height", height}};
}

Bridge::Bridge(const ShellContext& context, MainWindow& window, const WebView& web_view)
    : m_context(context),
      m_window(window),
      m_web_view(web_view),
      m_dispatcher(context, *this),
      m_label(context.config.main_window().label) {}

std::vector<std::string> Bridge::scripts() const {
    return page_scripts({
        .channel = kWebViewChannel,
        .window_label = m_label,
        .webview_label = m_label,
        .paths = path_rules(),
    });
}

void Bridge::listen(FaultHolder& faults) {
    EventRegistrationToken token{};
    check_setup(m_web_view.view->add_WebMessageReceived(
                    guarded_handler<ICoreWebView2WebMessageReceivedEventHandler>(
                        faults,
                        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                            on_web_message(args);
                        })
                        .get(),
                    &token),
                "add_WebMessageReceived");
}

void Bridge::emit(const char* event, const json& payload) {
    m_dispatcher.emit_to(m_label, event, payload);
}

void Bridge::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // The sender first, named by the engine. Any document the view shows can post messages; one
    // that is not the program's own page (or that the engine cannot name) is not answered, and
    // nothing of what it sent is read.
    CoTaskString source;
    if (FAILED(args->get_Source(source.put()))) return;
    const std::string origin = origin_of(narrow(source.view()));
    if (origin != m_context.page_origin()) return;
    CoTaskString text;
    if (FAILED(args->TryGetWebMessageAsString(text.put()))) return;  // not one of ours
    // Far larger than any message the bridge's scripts send; nothing of it is read.
    if (text.view().size() > kLargestMessage) return;
    bool too_deep = false;
    const json message = parse_message(narrow(text.view()), too_deep);
    if (!message.is_object() || !message.contains("callback") || !message.contains("error") ||
        !message["callback"].is_number_integer() || !message["error"].is_number_integer()) {
        return;  // not a command message: nothing to answer
    }
    const std::int64_t callback = message["callback"].get<std::int64_t>();
    const std::int64_t error = message["error"].get<std::int64_t>();
    const json& name = message.contains("cmd") ? message["cmd"] : json();
    CommandCall call{
        .name = name.is_string() ? name.get<std::string>() : std::string(),
        .arguments = {},
        .window_label = m_label,
        .origin = origin,
    };
    // The grant next: a refused call's arguments are never looked at.
    if (std::optional<std::string> refused =
            refusal(m_context.grant, call, m_context.page_origin())) {
        answer_page(error, json(std::move(*refused)), false);
        return;
    }
    if (too_deep) {
        answer_page(error, json(call.name + ": the arguments are nested too deeply"), false);
        return;
    }
    call.arguments = dump(message.value("payload", json::object()));
    const CommandAnswer answer = m_dispatcher.dispatch(call);
    if (answer.ok) {
        answer_page(callback, answer.value, true);
    } else {
        answer_page(error, json(answer.error), false);
    }
}

void Bridge::answer_page(std::int64_t callback, const json& payload, bool own_origin_only) {
    if (!m_web_view.shown()) return;
    // A result goes only to a document still on the program's own origin; a refusal tells the
    // sender nothing it did not know.
    const std::string script =
        answer_script(dump({{"callback", callback}, {"payload", payload}}),
                      own_origin_only ? m_context.page_origin() : std::string_view{});
    check(m_web_view.view->ExecuteScript(widen(script).c_str(), nullptr), "ExecuteScript");
}

void Bridge::deliver(std::int64_t handler, const json& event) {
    answer_page(handler, event, true);
}

std::optional<std::string> Bridge::folder(KnownFolder folder) {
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

std::string Bridge::working_directory() {
    const DWORD length = GetCurrentDirectoryW(0, nullptr);
    std::wstring path(length, L'\0');
    const DWORD written = GetCurrentDirectoryW(length, path.data());
    path.resize(written);
    return narrow(path);
}

CommandAnswer Bridge::window_query(std::string_view command, const json& args) {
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
        return CommandAnswer::success(size_json(client.right, client.bottom));
    }
    if (command == "window.outer_size") {
        return CommandAnswer::success(
            size_json(outer.right - outer.left, outer.bottom - outer.top));
    }
    if (command == "window.inner_position") {
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        return CommandAnswer::success(position_json(origin.x, origin.y));
    }
    if (command == "window.outer_position") {
        return CommandAnswer::success(position_json(outer.left, outer.top));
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
        return CommandAnswer::success(position_json(cursor.x, cursor.y));
    }
    if (command == "window.toggle_maximize") {
        ShowWindow(window, IsZoomed(window) ? SW_RESTORE : SW_MAXIMIZE);
        return CommandAnswer::success();
    }
    return CommandAnswer::failure(name + " is not served by this host");
}

CommandAnswer Bridge::webview_query(std::string_view command, const json& args) {
    const std::string name(command);
    if (const auto label = args.find("label");
        label != args.end() && !(label->is_string() && *label == m_label)) {
        return CommandAnswer::failure(name + ": no such web view: " + dump(*label));
    }
    const bool shown = m_web_view.shown();
    if (command == "webview.list") {
        json views = json::array();
        if (shown) views.push_back({{"label", m_label}, {"window_label", m_label}});
        return CommandAnswer::success(std::move(views));
    }
    if (!shown) return CommandAnswer::failure(name + ": the web view is gone");
    RECT area{};
    GetWindowRect(m_web_view.window, &area);
    if (command == "webview.size") {
        return CommandAnswer::success(size_json(area.right - area.left, area.bottom - area.top));
    }
    if (command == "webview.position") {
        POINT at{area.left, area.top};
        ScreenToClient(m_window.handle(), &at);
        return CommandAnswer::success(position_json(at.x, at.y));
    }
    return CommandAnswer::failure(name + " is not served by this host");
}

}  // namespace tansy::win32
