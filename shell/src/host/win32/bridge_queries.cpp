// What the core asks of the platform for its commands: the user's folders, and the window's and
// the web view's state as Win32 knows it.
#include "bridge.hpp"

#include "environment_options.hpp"

#include <optional>
#include <string>

namespace tansy::win32 {

using nlohmann::json;

namespace {

// Answers JSON null for a null handle, or when Windows can't describe the monitor. The monitor
// commands of window_query pass that null on as a success, so a caller sees "no monitor" as a
// value and not as an error.
json monitor_json(HMONITOR monitor) {
    MONITORINFOEXW info{};
    // GetMonitorInfoW tells from the size that it has the larger structure and may fill in
    // szDevice; with the size left at zero the call fails.
    info.cbSize = sizeof info;
    if (!monitor || !GetMonitorInfoW(monitor, &info)) return nullptr;
    // These defaults stand when the library or its function can't be found, and the scale factor
    // then comes out as 96 / 96.0 = 1.0.
    UINT dpi_x = USER_DEFAULT_SCREEN_DPI;
    UINT dpi_y = USER_DEFAULT_SCREEN_DPI;
    using GetDpiForMonitorFn = HRESULT WINAPI(HMONITOR, int, UINT*, UINT*);
    // The function is looked up while running, so the program doesn't need it in order to start.
    // Each load is paired with the FreeLibrary below, which must stay after the last use of
    // get_dpi.
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        if (auto* get_dpi = reinterpret_cast<GetDpiForMonitorFn*>(
                reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))) {
            get_dpi(monitor, 0, &dpi_x, &dpi_y);
        }
        FreeLibrary(shcore);
    }
    const RECT& area = info.rcMonitor;
    // The area is the whole monitor, task bar included. A monitor to the left of the primary one
    // has negative coordinates: left -1920 and right 0 give x -1920 and width 1920. A DPI of 144
    // gives a scale factor of 1.5.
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

// An empty result means the folder has no counterpart here or the system could not name it; the
// caller can't tell the two apart. Data and Config share the roaming folder, so files written
// under both must not have clashing names.
std::optional<std::string> Bridge::folder(KnownFolder folder) {
    // Passes a missing folder on as missing and converts only a path that is there.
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
            // The returned length doesn't count the terminating null, so exactly the path is
            // copied.
            std::wstring text(path, length);
            // Drops the trailing backslash that GetTempPathW leaves, so "C:\Temp\" becomes
            // "C:\Temp". A bare root such as "C:\" has three characters and keeps it, since "C:"
            // alone means the current directory of that drive.
            if (text.size() > 3 && text.back() == L'\\') text.pop_back();
            return narrow(text);
        }
        case KnownFolder::Runtime:
            return std::nullopt;  // Windows has no per-session runtime folder
    }
    // Reached only by a value that is none of the enumerators above.
    return std::nullopt;
}

// Asks twice: with no buffer the call returns the size including the terminating null, and with
// one it returns the length without it. For "C:\work" that is 8 and then 7, and the resize cuts
// off the spare null. If both calls return 0, the result is an empty string.
std::string Bridge::working_directory() {
    const DWORD length = GetCurrentDirectoryW(0, nullptr);
    std::wstring path(length, L'\0');
    const DWORD written = GetCurrentDirectoryW(length, path.data());
    path.resize(written);
    return narrow(path);
}

// The checks run in a fixed order: the label first, then whether the window still exists, then the
// command. Everything after the second check may use the handle. A command that matches no branch
// falls through to the failure at the end, so a new one needs its own branch before that.
CommandAnswer Bridge::window_query(std::string_view command, const json& args) {
    const std::string name(command);
    // A missing label means this window. A label that is present must be a string equal to
    // m_label; null or a number is refused as well.
    if (const auto label = args.find("label");
        label != args.end() && !(label->is_string() && *label == m_label)) {
        return CommandAnswer::failure(name + ": no such window: " + dump(*label));
    }
    if (!m_window.exists()) return CommandAnswer::failure(name + ": the window is gone");
    if (command == "window.list") return CommandAnswer::success(json::array({m_label}));

    HWND window = m_window.handle();
    // Both style words are read afresh on each call, so the answers below follow changes made to
    // the window since it was created.
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    RECT client{};
    RECT outer{};
    GetClientRect(window, &client);
    GetWindowRect(window, &outer);
    if (command == "window.inner_size") {
        // A client rectangle starts at (0, 0), so its right and bottom edges are already the width
        // and height.
        return CommandAnswer::success(size_json(client.right, client.bottom));
    }
    if (command == "window.outer_size") {
        return CommandAnswer::success(
            size_json(outer.right - outer.left, outer.bottom - outer.top));
    }
    if (command == "window.inner_position") {
        // The client area's own origin, converted to screen coordinates, is where the content
        // begins inside the frame.
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        return CommandAnswer::success(position_json(origin.x, origin.y));
    }
    if (command == "window.outer_position") {
        return CommandAnswer::success(position_json(outer.left, outer.top));
    }
    if (command == "window.scale_factor") return CommandAnswer::success(m_window.scale());
    if (command == "window.theme") {
        // Answers from the system's preference; nothing about this particular window enters into
        // it.
        return CommandAnswer::success(system_prefers_dark() ? "dark" : "light");
    }
    if (command == "window.title") {
        // One character more than the title is reserved because GetWindowTextW also writes a
        // terminating null. It returns the count without that null, so "abc" takes a buffer of 4
        // and is cut back to 3.
        std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
        title.resize(static_cast<std::size_t>(
            GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
        return CommandAnswer::success(narrow(title));
    }
    if (command == "window.is_focused") {
        // True only while this very window is in the foreground; another window of the same
        // program in front makes it false.
        return CommandAnswer::success(GetForegroundWindow() == window);
    }
    if (command == "window.is_maximized") return CommandAnswer::success(IsZoomed(window) != 0);
    if (command == "window.is_minimized") return CommandAnswer::success(IsIconic(window) != 0);
    if (command == "window.is_fullscreen") return CommandAnswer::success(m_window.is_full_screen());
    if (command == "window.is_visible") return CommandAnswer::success(IsWindowVisible(window) != 0);
    if (command == "window.is_decorated") {
        // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is
        // compared. A test for nonzero would call a window with just a thin border decorated.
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
        // Comes from the configuration and not from the window's style, unlike the neighbouring
        // answers.
        return CommandAnswer::success(m_context.config.main_window().closable);
    }
    if (command == "window.is_enabled") return CommandAnswer::success(IsWindowEnabled(window) != 0);
    if (command == "window.is_always_on_top") {
        return CommandAnswer::success((ex_style & WS_EX_TOPMOST) != 0);
    }
    if (command == "window.current_monitor") {
        // A window that lies on no monitor yields a null handle here, which monitor_json turns
        // into JSON null.
        return CommandAnswer::success(
            monitor_json(MonitorFromWindow(window, MONITOR_DEFAULTTONULL)));
    }
    if (command == "window.primary_monitor") {
        // The primary monitor's top left corner is the origin of the virtual screen, so the point
        // (0, 0) lies on it.
        return CommandAnswer::success(
            monitor_json(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY)));
    }
    if (command == "window.monitors") {
        json monitors = json::array();
        // The callback is a plain function pointer and can't capture, so the array travels through
        // the LPARAM. The enumeration finishes before the call returns, which keeps the pointer to
        // the local array valid throughout.
        EnumDisplayMonitors(
            nullptr, nullptr,
            [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
                reinterpret_cast<json*>(list)->push_back(monitor_json(monitor));
                // Returning FALSE would stop the enumeration after this monitor.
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
        // Whole and fractional numbers are both accepted, and the fraction is cut off towards
        // zero: 100.9 becomes 100 and -0.5 becomes 0. A point outside all monitors is answered
        // with null.
        const POINT at{static_cast<LONG>(x->get<double>()), static_cast<LONG>(y->get<double>())};
        return CommandAnswer::success(monitor_json(MonitorFromPoint(at, MONITOR_DEFAULTTONULL)));
    }
    if (command == "window.cursor_position") {
        POINT cursor{};
        if (!GetCursorPos(&cursor)) return CommandAnswer::failure(name + ": no cursor position");
        return CommandAnswer::success(position_json(cursor.x, cursor.y));
    }
    if (command == "window.toggle_maximize") {
        // Unlike the queries above, this changes the window. The choice rests on the state at this
        // moment: a maximized window is restored, and one in any other state, minimized included,
        // is maximized.
        ShowWindow(window, IsZoomed(window) ? SW_RESTORE : SW_MAXIMIZE);
        return CommandAnswer::success();
    }
    return CommandAnswer::failure(name + " is not served by this host");
}

// Follows the label rule of window_query. The list is answered before the check that the view is
// there, so a view that is gone gives an empty list, while the other commands fail.
CommandAnswer Bridge::webview_query(std::string_view command, const json& args) {
    const std::string name(command);
    if (const auto label = args.find("label");
        label != args.end() && !(label->is_string() && *label == m_label)) {
        return CommandAnswer::failure(name + ": no such web view: " + dump(*label));
    }
    const bool shown = m_web_view.shown();
    if (command == "webview.list") {
        json views = json::array();
        // The view and the window that holds it go by the same label.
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
        // GetWindowRect reports screen coordinates, but the position is given relative to the main
        // window's client area. With that area starting at (108, 131) on the screen, a view at
        // (108, 131) is reported at (0, 0).
        POINT at{area.left, area.top};
        ScreenToClient(m_window.handle(), &at);
        return CommandAnswer::success(position_json(at.x, at.y));
    }
    return CommandAnswer::failure(name + " is not served by this host");
}

}  // namespace tansy::win32
