#include "main_window.hpp"

#include "environment_options.hpp"
#include "gdi.hpp"
#include "startup.hpp"

#include <dwmapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tansy::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"tansyfold-window";
constexpr DWORD kDarkModeAttribute = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE, newer than the headers

// Looks a function up at run time, so that the program still starts where user32 lacks it. Null
// means absent, and the callers then take an older way. The cast goes through void* because
// compilers warn about a direct cast between unlike function types.
template <typename Function>
Function* user32_function(const char* name) {
    // This takes no reference on the module, so there is nothing to free.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32
               ? reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
               : nullptr;
}

// The outer size for a client area of `width` x `height` device pixels.
SIZE outer_size(HWND window, int width, int height, UINT dpi) {
    // The adjustment pushes the edges outwards from the client area, so left and top go negative.
    // With borders of 8 and a top of 31, 800 x 600 becomes -8, -31, 808, 608, and the differences
    // give 816 x 639.
    RECT rect{0, 0, width, height};
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    using AdjustForDpiFn = BOOL WINAPI(LPRECT, DWORD, BOOL, DWORD, UINT);
    if (auto* adjust = user32_function<AdjustForDpiFn>("AdjustWindowRectExForDpi")) {
        adjust(&rect, style, FALSE, ex_style, dpi);
    } else {
        // Without the per-monitor function the frame is measured at the system's scale and `dpi`
        // goes unused.
        AdjustWindowRectEx(&rect, style, FALSE, ex_style);
    }
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// Where a window of `outer` size goes, placed by the system at `left`, `top`: at that size where
// the work area holds it, else as large as the work area allows (the frame stays whole, the page
// shrinks), and moved as little as keeps it inside. A 1366 x 768 screen at 125 % under a task bar
// is smaller than 800 x 600 of page and its frame.
RECT fit_in_work_area(LONG left, LONG top, SIZE outer, const RECT& work) {
    // With a work area of 1366 x 728 and an outer size of 1020 x 790 placed at 100, 50, the width
    // stays 1020 and the height becomes 728. Left may then lie between 0 and 346 and stays 100,
    // while top can only be 0.
    const LONG width = std::min<LONG>(outer.cx, work.right - work.left);
    const LONG height = std::min<LONG>(outer.cy, work.bottom - work.top);
    // std::clamp needs its low bound not above its high one. Cutting the width and height to the
    // work area first guarantees that.
    left = std::clamp<LONG>(left, work.left, work.right - width);
    top = std::clamp<LONG>(top, work.top, work.bottom - height);
    return {left, top, left + width, top + height};
}

void apply_theme(HWND window) {
    // The attribute is read as a four-byte BOOL, so a C++ bool would have the wrong size.
    const BOOL dark = system_prefers_dark() ? TRUE : FALSE;
    // Systems before the dark title bar refuse the attribute, and keep the light one.
    DwmSetWindowAttribute(window, kDarkModeAttribute, &dark, sizeof dark);
}

// Whether showing a window so makes it the active one: the show commands that do not leave the
// foreground, and the keyboard, with the program the user is in.
bool activates(int show_command) {
    switch (show_command) {
        case SW_HIDE:
        case SW_SHOWNOACTIVATE:
        case SW_SHOWMINNOACTIVE:
        case SW_SHOWNA:
        case SW_MINIMIZE:
        case SW_FORCEMINIMIZE:
            return false;
        default:
            return true;
    }
}

// What the window draws itself (the notice bar, its controls) is drawn again in the colours the
// user now has; the common controls hear of a change only from the window they are in. The
// engine's windows, of another process, hear of it themselves.
void follow_system_colours(HWND window) {
    EnumChildWindows(
        window,
        [](HWND child, LPARAM) {
            if (GetWindowThreadProcessId(child, nullptr) == GetCurrentThreadId()) {
                SendMessageW(child, WM_SYSCOLORCHANGE, 0, 0);
            }
            return TRUE;
        },
        0);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// WS_VISIBLE is left out, so the window is created hidden. A WS_POPUP window has none of the three
// bits cleared below, so those settings change nothing for it.
DWORD window_style(const WindowConfig& config) {
    DWORD style = config.system_frame ? WS_OVERLAPPEDWINDOW : WS_POPUP;
    if (!config.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME);
    if (!config.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    if (!config.minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    // Keeps the window's own painting, the background erase included, off its child windows, which
    // would flicker otherwise.
    return style | WS_CLIPCHILDREN;
}

}  // namespace

UINT window_dpi(HWND window) {
    using GetDpiForWindowFn = UINT WINAPI(HWND);
    if (auto* get_dpi = user32_function<GetDpiForWindowFn>("GetDpiForWindow")) {
        // Zero means the handle was not valid; the screen's value below serves then.
        if (const UINT dpi = get_dpi(window)) return dpi;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    // The result is never zero, so callers can scale by it without a test.
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

void become_dpi_aware() {
    // Windows 10 1703 and later; before it, Windows 8.1's call, then Vista's, each a little less.
    using SetAwarenessFn = BOOL WINAPI(DPI_AWARENESS_CONTEXT);
    if (auto* set_awareness = user32_function<SetAwarenessFn>("SetProcessDpiAwarenessContext")) {
        // The second form of per-monitor awareness also scales the title bar and frame; the first
        // is the next best where it is refused.
        if (!set_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
            set_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
        }
        // Returns even if both calls were refused, as they are when the process's awareness has
        // already been set.
        return;
    }
    // The flag limits the search to the system directory, so a file of that name beside the
    // program is not picked up.
    if (HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        using SetProcessAwarenessFn = HRESULT WINAPI(int);
        constexpr int kPerMonitorAware = 2;  // PROCESS_PER_MONITOR_DPI_AWARE
        auto* set_awareness = reinterpret_cast<SetProcessAwarenessFn*>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
        const bool done = set_awareness && SUCCEEDED(set_awareness(kPerMonitorAware));
        // The awareness belongs to the process and stays after the library is released.
        FreeLibrary(shcore);
        if (done) return;
    }
    SetProcessDPIAware();
}

bool system_prefers_dark() {
    // Starts as light, and a failed read counts as light too: a missing value, or one that is not
    // a DWORD, gives false.
    DWORD light = 1;
    DWORD size = sizeof light;
    const LSTATUS status = RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    return status == ERROR_SUCCESS && light == 0;
}

// Copies the pixels into a 32-bit bitmap and has the system build an icon from it. Throws
// SetupError when the bitmap or the icon cannot be made; the caller owns the result through the
// handle.
IconHandle make_icon(const WindowIcon& icon) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = WindowIcon::kWidth;
    header.bV5Height = -WindowIcon::kHeight;  // rows top to bottom, as the pixels come
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    // Read as little-endian 32-bit values, these masks put the bytes in memory as blue, green,
    // red, alpha.
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;

    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                      DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!colour) throw SetupError("cannot make the window icon's bitmap");
    auto* out = static_cast<std::uint8_t*>(bits);
    // Red and blue change places: the bytes 10 20 30 FF become 30 20 10 FF. Rows of 32-bit pixels
    // need no padding, so one run over all the bytes is enough.
    for (std::size_t i = 0; i < WindowIcon::kBytes; i += 4) {
        out[i + 0] = icon.rgba[i + 2];
        out[i + 1] = icon.rgba[i + 1];
        out[i + 2] = icon.rgba[i + 0];
        out[i + 3] = icon.rgba[i + 3];
    }
    // With an alpha channel in the colour bitmap, the mask only has to exist.
    const std::vector<std::uint8_t> mask_bits(WindowIcon::kHeight * 4, 0);
    // A row of 32 one-bit pixels takes 4 bytes, hence four bytes for each row of the mask.
    HBITMAP mask = CreateBitmap(WindowIcon::kWidth, WindowIcon::kHeight, 1, 1, mask_bits.data());
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON result = mask ? CreateIconIndirect(&info) : nullptr;
    // CreateIconIndirect copies both bitmaps, so they are deleted whether it succeeded or not, and
    // before the throw.
    DeleteObject(colour);
    if (mask) DeleteObject(mask);
    if (!result) throw SetupError("cannot make the window icon");
    return IconHandle(result);
}

MainWindow::MainWindow(const WindowConfig& config, const WindowIcon& icon, int show_command,
                       const Desktop& desktop, std::function<void()> on_destroyed)
    : m_icon(make_icon(icon)), m_on_destroyed(std::move(on_destroyed)) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &MainWindow::procedure;
    window_class.hInstance = instance;
    constexpr WORD kArrowCursor = 32512;  // IDC_ARROW, which names the narrow form in this build
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(kArrowCursor));
    window_class.hbrBackground = nullptr;  // WM_ERASEBKGND paints it in the page's colour
    window_class.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw SetupError("cannot register the main window's class");
    }

    // Made hidden at the system's place, then sized for its monitor's scale before it shows.
    const std::wstring title = widen(config.title);
    m_window = CreateWindowExW(0, kWindowClass, title.c_str(), window_style(config), CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                               instance, this);
    if (!m_window) {
        throw SetupError("cannot make the main window: error " + std::to_string(GetLastError()));
    }
    SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon.get()));
    SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon.get()));
    apply_theme(m_window);

    const UINT dpi = window_dpi(m_window);
    const SIZE client{MulDiv(static_cast<int>(config.inner_size.width), dpi, 96),
                      MulDiv(static_cast<int>(config.inner_size.height), dpi, 96)};
    const SIZE outer = outer_size(m_window, client.cx, client.cy, dpi);
    RECT place{};
    GetWindowRect(m_window, &place);
    place = fit_in_work_area(place.left, place.top, outer, desktop.work_area(m_window));
    SetWindowPos(m_window, nullptr, place.left, place.top, place.right - place.left,
                 place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE);
    if (config.visible) {
        const bool as_configured = show_command == SW_SHOWNORMAL || show_command == SW_SHOW ||
                                   show_command == SW_SHOWDEFAULT;
        ShowWindow(m_window, !as_configured           ? show_command
                             : config.focus_when_made ? SW_SHOWNORMAL
                                                      : SW_SHOWNOACTIVATE);
        UpdateWindow(m_window);
    }
    // A shortcut set to start minimized asks for SW_SHOWMINNOACTIVE: the program the user is in
    // keeps the foreground.
    if (config.focus_when_made && activates(show_command)) {
        SetForegroundWindow(m_window);
        SetFocus(m_window);
    }
}

MainWindow::~MainWindow() {
    // A window that was closed earlier has already cleared m_window, so it is not destroyed twice.
    if (!m_window) return;
    // Nothing of this object runs once its destruction has begun.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    // With the pointer cleared, WM_DESTROY goes to the default procedure and m_on_destroyed is not
    // called from here. The icon is released after this, when the members go.
    DestroyWindow(m_window);
}

// 144 dots per inch give 1.5; once the window is gone the answer is 1.0.
double MainWindow::scale() const {
    return m_window ? window_dpi(m_window) / 96.0 : 1.0;
}

void MainWindow::set_full_screen(bool full_screen) {
    // Asking for full screen twice must stop here, or the covering style and placement would
    // overwrite the saved ones and there would be no way back.
    if (!m_window || full_screen == m_full_screen) return;
    if (full_screen) {
        m_saved_style = GetWindowLongPtrW(m_window, GWL_STYLE);
        // The length must be set before the call, or it fails. The placement holds the normal
        // rectangle as well as whether the window was maximized.
        m_saved_placement.length = sizeof m_saved_placement;
        GetWindowPlacement(m_window, &m_saved_placement);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(m_window, MONITOR_DEFAULTTONEAREST), &monitor);
        // Takes off the frame bits alone; others, such as visibility and the clipping of children,
        // stay as they were.
        SetWindowLongPtrW(m_window, GWL_STYLE,
                          (m_saved_style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW)) | WS_POPUP);
        // The whole monitor, not its work area, so the task bar is covered too.
        const RECT& area = monitor.rcMonitor;
        SetWindowPos(m_window, HWND_TOP, area.left, area.top, area.right - area.left,
                     area.bottom - area.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    } else {
        // The style comes back first, so that the placement is applied to a window with its frame.
        // The last call moves nothing and only makes the system work the frame out again, which a
        // changed style needs.
        SetWindowLongPtrW(m_window, GWL_STYLE, m_saved_style);
        SetWindowPlacement(m_window, &m_saved_placement);
        SetWindowPos(m_window, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    }
    m_full_screen = full_screen;
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The message still goes on to the default procedure, whose result lets the creation continue
    // and which sets the title.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // The case for messages that come before WM_NCCREATE, and for those after the pointer was
    // cleared.
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle_message(window, message, wparam, lparam);
}

LRESULT MainWindow::handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_ERASEBKGND:
            return erase_in_page_colour(window, wparam);
        case WM_SETTINGCHANGE:
            if (lparam &&
                std::wcscmp(reinterpret_cast<const wchar_t*>(lparam), L"ImmersiveColorSet") == 0) {
                apply_theme(window);
            }
            if (wparam == SPI_SETHIGHCONTRAST) follow_system_colours(window);
            break;
        case WM_SYSCOLORCHANGE:
            follow_system_colours(window);
            break;
        case WM_CLOSE:
            if (m_closing) return 0;
            if (m_before_close) {
                m_closing = true;
                m_before_close();
            }
            break;
        case WM_DESTROY:
            // The last window is going: the loop ends and the process with it.
            if (m_on_destroyed) m_on_destroyed();
            break;
        case WM_NCDESTROY:
            m_window = nullptr;
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tansy::win32
