#include "notice_bar.hpp"

#include "environment_options.hpp"
#include "main_window.hpp"
#include "startup.hpp"

namespace tansy::win32 {
namespace {

constexpr wchar_t kNoticeClass[] = L"tansyfold-notice";
// In pixels at 96 dots per inch.
constexpr int kPaddingX = 14;
constexpr int kPaddingY = 8;
constexpr int kAccentLine = 2;

int scaled(int pixels, UINT dpi) {
    return MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

std::wstring text_of(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

constexpr UINT kTextFormat = DT_LEFT | DT_WORDBREAK | DT_NOPREFIX;

}  // namespace

NoticeBar::NoticeBar(HWND parent) : m_parent(parent) {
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

void NoticeBar::show(const std::string& text) {
    if (!m_window) return;
    SetWindowTextW(m_window, widen(text).c_str());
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
    RECT text{0, 0, client.right - 2 * scaled(kPaddingX, dpi), 0};
    HDC context = GetDC(m_window);
    const HGDIOBJ previous = SelectObject(context, font());
    const std::wstring words = text_of(m_window);
    DrawTextW(context, words.c_str(), static_cast<int>(words.size()), &text,
              kTextFormat | DT_CALCRECT);
    SelectObject(context, previous);
    ReleaseDC(m_window, context);
    const int height = text.bottom + 2 * scaled(kPaddingY, dpi) + scaled(kAccentLine, dpi);
    SetWindowPos(m_window, HWND_TOP, 0, 0, client.right, height, SWP_NOACTIVATE);
}

void NoticeBar::paint() {
    PAINTSTRUCT paint{};
    HDC context = BeginPaint(m_window, &paint);
    RECT area{};
    GetClientRect(m_window, &area);
    const UINT dpi = window_dpi(m_parent);
    RECT line = area;
    line.top = line.bottom - scaled(kAccentLine, dpi);
    RECT body = area;
    body.bottom = line.top;
    fill(context, body, kPagePanel);
    fill(context, line, kPageAccent);

    RECT text = body;
    InflateRect(&text, -scaled(kPaddingX, dpi), -scaled(kPaddingY, dpi));
    const HGDIOBJ previous = SelectObject(context, font());
    SetBkMode(context, TRANSPARENT);
    SetTextColor(context, kPageText);
    const std::wstring words = text_of(m_window);
    DrawTextW(context, words.c_str(), static_cast<int>(words.size()), &text, kTextFormat);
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
            ShowWindow(window, SW_HIDE);
            return 0;
        case WM_ERASEBKGND:
            return 1;  // WM_PAINT covers it all
        case WM_PAINT:
            paint();
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            m_window = nullptr;
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tansy::win32
