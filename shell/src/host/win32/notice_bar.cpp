#include "notice_bar.hpp"

#include "environment_options.hpp"
#include "main_window.hpp"
#include "startup.hpp"

#include <commctrl.h>

#include <algorithm>
#include <cmath>

namespace tansy::win32 {
namespace {

constexpr wchar_t kNoticeClass[] = L"tansyfold-notice";
// In pixels at 96 dots per inch.
constexpr int kPaddingX = 14;
constexpr int kPaddingY = 8;
constexpr int kProgressGap = 6;
constexpr int kProgressHeight = 6;
constexpr int kSeparator = 1;
constexpr int kAccentLine = 2;
// Steps of the progress bar over its whole length.
constexpr int kProgressSteps = 1000;
constexpr UINT_PTR kProgressSubclass = 1;

// A failure stands out from the page's panels as the Linux bar's does.
constexpr COLORREF kProblem = RGB(0x8c, 0x23, 0x18);
constexpr COLORREF kSeparatorColour = RGB(0x5a, 0x40, 0x28);

constexpr UINT kTextFormat = DT_LEFT | DT_WORDBREAK | DT_NOPREFIX;

int scaled(int pixels, UINT dpi) {
    return MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

int progress_position(double fraction) {
    return static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kProgressSteps));
}

// A click on the progress bar is a click on the bar: it lets the bar under it take the mouse.
LRESULT CALLBACK pass_clicks(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                             UINT_PTR /*id*/, DWORD_PTR /*data*/) {
    if (message == WM_NCHITTEST) return HTTRANSPARENT;
    if (message == WM_NCDESTROY) RemoveWindowSubclass(window, &pass_clicks, kProgressSubclass);
    return DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace

NoticeBar::NoticeBar(HWND parent) : m_parent(parent) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_PROGRESS_CLASS;
    InitCommonControlsEx(&controls);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW notice_class{};
    notice_class.cbSize = sizeof notice_class;
    notice_class.lpfnWndProc = &NoticeBar::procedure;
    notice_class.hInstance = instance;
    constexpr WORD kArrowCursor = 32512;  // IDC_ARROW, which names the narrow form in this build
    notice_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(kArrowCursor));
    notice_class.lpszClassName = kNoticeClass;
    if (!RegisterClassExW(&notice_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw SetupError("cannot register the notice bar's class");
    }
    m_window = CreateWindowExW(0, kNoticeClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                               nullptr, instance, this);
    if (!m_window) {
        throw SetupError("cannot make the notice bar: error " + std::to_string(GetLastError()));
    }
}

NoticeBar::~NoticeBar() {
    if (m_window && IsWindow(m_window)) {
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
}

NoticeBar::Id NoticeBar::post(Kind kind, const std::string& text, std::optional<double> fraction) {
    const Id id = ++m_last_id;
    fill_in(m_messages[id], kind, text, fraction);
    refresh();
    return id;
}

bool NoticeBar::update(Id id, Kind kind, const std::string& text, std::optional<double> fraction) {
    const auto message = m_messages.find(id);
    if (message == m_messages.end()) return false;
    if (m_window) KillTimer(m_window, id);
    fill_in(message->second, kind, text, fraction);
    refresh();
    return true;
}

void NoticeBar::fill_in(Message& message, Kind kind, const std::string& text,
                        std::optional<double> fraction) {
    message.kind = kind;
    message.text = widen(text);
    message.fraction = fraction;
    if (!fraction) {
        drop(message);
        return;
    }
    if (!message.progress && m_window) {
        message.progress =
            CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, m_window,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
        if (message.progress) {
            SetWindowSubclass(message.progress, &pass_clicks, kProgressSubclass, 0);
            SendMessageW(message.progress, PBM_SETRANGE32, 0, kProgressSteps);
        }
    }
    if (message.progress) {
        SendMessageW(message.progress, PBM_SETPOS, progress_position(*fraction), 0);
    }
}

void NoticeBar::drop(Message& message) {
    if (message.progress) {
        DestroyWindow(message.progress);
        message.progress = nullptr;
    }
}

void NoticeBar::expire(Id id, std::chrono::milliseconds after) {
    if (!m_window || !m_messages.contains(id)) return;
    SetTimer(m_window, id, static_cast<UINT>(after.count()), nullptr);
}

void NoticeBar::remove(Id id) {
    const auto message = m_messages.find(id);
    if (message == m_messages.end()) return;
    if (m_window) KillTimer(m_window, id);
    drop(message->second);
    m_messages.erase(message);
    refresh();
}

void NoticeBar::show(const std::string& text) {
    if (!update(m_page_notice, Kind::problem, text)) m_page_notice = post(Kind::problem, text);
}

void NoticeBar::dismiss_all() {
    for (auto& [id, message] : m_messages) {
        KillTimer(m_window, id);
        drop(message);
    }
    m_messages.clear();
    refresh();
}

void NoticeBar::refresh() {
    if (!m_window) return;
    std::wstring words;
    for (const auto& [id, message] : m_messages) {
        if (!words.empty()) words += L'\n';
        words += message.text;
    }
    SetWindowTextW(m_window, words.c_str());
    if (m_messages.empty()) {
        ShowWindow(m_window, SW_HIDE);
        return;
    }
    fit();
    ShowWindow(m_window, SW_SHOWNA);
    InvalidateRect(m_window, nullptr, TRUE);
}

HFONT NoticeBar::font() {
    const UINT dpi = window_dpi(m_parent);
    if (m_font && m_font_dpi == dpi) return m_font.get();
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    LOGFONTW face{};
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        face = metrics.lfMessageFont;
        // The system gives it at the system's scale; the bar is at its window's.
        HDC screen = GetDC(nullptr);
        const int system_dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        face.lfHeight = MulDiv(face.lfHeight, static_cast<int>(dpi), system_dpi);
    } else {
        face.lfHeight = -scaled(12, dpi);
        face.lfWeight = FW_NORMAL;
    }
    m_font.reset(CreateFontIndirectW(&face));
    m_font_dpi = dpi;
    return m_font.get();
}

void NoticeBar::fit() {
    if (!m_window || !IsWindow(m_parent)) return;
    RECT client{};
    GetClientRect(m_parent, &client);
    const UINT dpi = window_dpi(m_parent);
    const int padding_x = scaled(kPaddingX, dpi);
    const int padding_y = scaled(kPaddingY, dpi);
    HDC context = GetDC(m_window);
    const HGDIOBJ previous = SelectObject(context, font());
    int top = 0;
    for (auto& [id, message] : m_messages) {
        if (top > 0) top += scaled(kSeparator, dpi);
        RECT text{0, 0, client.right - 2 * padding_x, 0};
        DrawTextW(context, message.text.c_str(), static_cast<int>(message.text.size()), &text,
                  kTextFormat | DT_CALCRECT);
        int bottom = top + padding_y + text.bottom;
        if (message.progress) {
            bottom += scaled(kProgressGap, dpi);
            MoveWindow(message.progress, padding_x, bottom, client.right - 2 * padding_x,
                       scaled(kProgressHeight, dpi), TRUE);
            bottom += scaled(kProgressHeight, dpi);
        }
        bottom += padding_y;
        message.area = RECT{0, top, client.right, bottom};
        top = bottom;
    }
    SelectObject(context, previous);
    ReleaseDC(m_window, context);
    SetWindowPos(m_window, HWND_TOP, 0, 0, client.right, top + scaled(kAccentLine, dpi),
                 SWP_NOACTIVATE);
}

void NoticeBar::paint() {
    PAINTSTRUCT paint{};
    HDC context = BeginPaint(m_window, &paint);
    RECT area{};
    GetClientRect(m_window, &area);
    const UINT dpi = window_dpi(m_parent);
    fill(context, area, kSeparatorColour);
    RECT line = area;
    line.top = line.bottom - scaled(kAccentLine, dpi);
    fill(context, line, kPageAccent);

    const HGDIOBJ previous = SelectObject(context, font());
    SetBkMode(context, TRANSPARENT);
    SetTextColor(context, kPageText);
    for (const auto& [id, message] : m_messages) {
        fill(context, message.area, message.kind == Kind::problem ? kProblem : kPagePanel);
        RECT text = message.area;
        InflateRect(&text, -scaled(kPaddingX, dpi), -scaled(kPaddingY, dpi));
        DrawTextW(context, message.text.c_str(), static_cast<int>(message.text.size()), &text,
                  kTextFormat);
    }
    SelectObject(context, previous);
    EndPaint(m_window, &paint);
}

LRESULT CALLBACK NoticeBar::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<NoticeBar*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Until CreateWindowExW has returned, the bar is not yet this object's.
    if (!self || self->m_window != window) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle_message(message, wparam, lparam);
}

LRESULT NoticeBar::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    const HWND window = m_window;
    switch (message) {
        case WM_MOUSEACTIVATE:
            // A click on the bar leaves the focus, and the active window, as they were.
            return MA_NOACTIVATE;
        case WM_LBUTTONUP:
            // Everything in it has been read.
            dismiss_all();
            return 0;
        case WM_TIMER:
            KillTimer(window, wparam);
            remove(static_cast<Id>(wparam));
            return 0;
        case WM_ERASEBKGND:
            return 1;  // WM_PAINT covers it all
        case WM_PAINT:
            paint();
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            m_window = nullptr;
            for (auto& [id, each] : m_messages) each.progress = nullptr;  // gone with the bar
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tansy::win32
