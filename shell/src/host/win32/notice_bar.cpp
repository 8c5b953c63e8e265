#include "notice_bar.hpp"

#include "environment_options.hpp"
#include "main_window.hpp"
#include "startup.hpp"

#include <commctrl.h>

#include <algorithm>

namespace tansy::win32 {
namespace {

constexpr wchar_t kNoticeClass[] = L"tansyfold-notice";
// In pixels at 96 dots per inch.
constexpr int kPaddingX = 14;
constexpr int kPaddingY = 8;
constexpr int kAccentLine = 2;
constexpr int kButtonPaddingX = 12;
constexpr int kButtonPaddingY = 5;
constexpr int kButtonGap = 8;
constexpr UINT_PTR kButtonSubclass = 1;
// Posted to the bar when a choice's button was pressed: the choice runs once the button's own
// message is over, never while the button that is taken away with the bar is still in use.
constexpr UINT kRunChoice = WM_APP + 1;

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

NoticeBar::Id NoticeBar::show(const std::string& text, std::vector<Choice> choices) {
    if (!m_window) return 0;
    remove_buttons();
    m_choices = std::move(choices);
    SetWindowTextW(m_window, widen(text).c_str());
    HINSTANCE instance = GetModuleHandleW(nullptr);
    for (std::size_t i = 0; i < m_choices.size(); ++i) {
        HWND button = CreateWindowExW(
            0, L"BUTTON", widen(m_choices[i].label).c_str(),
            WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), 0, 0,
            0, 0, m_window, reinterpret_cast<HMENU>(i + 1), instance, nullptr);
        if (!button) continue;
        SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
        SetWindowSubclass(button, &NoticeBar::button_procedure, kButtonSubclass,
                          reinterpret_cast<DWORD_PTR>(this));
        m_buttons.push_back(button);
    }
    fit();
    ShowWindow(m_window, SW_SHOWNA);
    InvalidateRect(m_window, nullptr, TRUE);
    m_shown = ++m_last;
    // A choice is to be made with the keyboard too; the page, which has the focus, may not be
    // answering keys at all.
    if (!m_buttons.empty() && GetActiveWindow() == GetAncestor(m_parent, GA_ROOT)) {
        SetFocus(m_buttons.front());
    }
    // Screen readers tell an alert as it appears.
    NotifyWinEvent(EVENT_SYSTEM_ALERT, m_window, OBJID_CLIENT, CHILDID_SELF);
    return m_shown;
}

void NoticeBar::take_away(Id id) {
    if (!m_window || id == 0 || id != m_shown) return;
    ShowWindow(m_window, SW_HIDE);
    remove_buttons();
    m_shown = 0;
}

bool NoticeBar::has_focus() const {
    const HWND focus = GetFocus();
    return focus && m_window && (focus == m_window || IsChild(m_window, focus));
}

void NoticeBar::remove_buttons() {
    for (HWND button : m_buttons) {
        if (!IsWindow(button)) continue;
        RemoveWindowSubclass(button, &NoticeBar::button_procedure, kButtonSubclass);
        DestroyWindow(button);
    }
    m_buttons.clear();
    m_choices.clear();
}

int NoticeBar::buttons_width(HDC context) const {
    if (m_buttons.empty()) return 0;
    const UINT dpi = window_dpi(m_parent);
    int width = 0;
    for (HWND button : m_buttons) {
        const std::wstring label = text_of(button);
        SIZE size{};
        GetTextExtentPoint32W(context, label.c_str(), static_cast<int>(label.size()), &size);
        width += size.cx + 2 * scaled(kButtonPaddingX, dpi) + scaled(kButtonGap, dpi);
    }
    return width;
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
    HDC context = GetDC(m_window);
    const HGDIOBJ previous = SelectObject(context, font());
    const int buttons = buttons_width(context);
    RECT text{0, 0, std::max(1L, client.right - 2 * scaled(kPaddingX, dpi) - buttons), 0};
    const std::wstring words = text_of(m_window);
    DrawTextW(context, words.c_str(), static_cast<int>(words.size()), &text,
              kTextFormat | DT_CALCRECT);
    TEXTMETRICW metrics{};
    GetTextMetricsW(context, &metrics);
    const int button_height = metrics.tmHeight + 2 * scaled(kButtonPaddingY, dpi);
    const int body = std::max<int>(text.bottom, m_buttons.empty() ? 0 : button_height) +
                     2 * scaled(kPaddingY, dpi);
    // Right to left from the bar's right edge, in the middle of its height.
    int right = client.right - scaled(kPaddingX, dpi);
    for (auto button = m_buttons.rbegin(); button != m_buttons.rend(); ++button) {
        const std::wstring label = text_of(*button);
        SIZE size{};
        GetTextExtentPoint32W(context, label.c_str(), static_cast<int>(label.size()), &size);
        const int width = size.cx + 2 * scaled(kButtonPaddingX, dpi);
        SetWindowPos(*button, nullptr, right - width, (body - button_height) / 2, width,
                     button_height, SWP_NOZORDER | SWP_NOACTIVATE);
        right -= width + scaled(kButtonGap, dpi);
    }
    SelectObject(context, previous);
    ReleaseDC(m_window, context);
    const int height = body + scaled(kAccentLine, dpi);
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
    text.right -= buttons_width(context);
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
            take_away(m_shown);
            return 0;
        case WM_COMMAND:
            if (HIWORD(wparam) == BN_CLICKED && lparam) {
                PostMessageW(window, kRunChoice, LOWORD(wparam), m_shown);
            }
            return 0;
        case kRunChoice: {
            const std::size_t index = wparam - 1;
            if (static_cast<Id>(lparam) != m_shown || index >= m_choices.size()) return 0;
            const std::function<void()> chosen = m_choices[index].chosen;
            take_away(m_shown);
            if (chosen) chosen();
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;  // WM_PAINT covers it all
        case WM_PAINT:
            paint();
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            m_window = nullptr;
            m_buttons.clear();
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Outside a dialog nothing moves the focus between buttons or presses one with Enter: the bar's
// buttons do it themselves. Escape takes the first choice, the one that changes nothing.
LRESULT CALLBACK NoticeBar::button_procedure(HWND button, UINT message, WPARAM wparam,
                                             LPARAM lparam, UINT_PTR /*id*/, DWORD_PTR bar) {
    auto* self = reinterpret_cast<NoticeBar*>(bar);
    if (message == WM_KEYDOWN) {
        const auto at = std::ranges::find(self->m_buttons, button);
        const auto count = static_cast<std::ptrdiff_t>(self->m_buttons.size());
        const std::ptrdiff_t index = at - self->m_buttons.begin();
        const bool back =
            wparam == VK_LEFT || wparam == VK_UP || (wparam == VK_TAB && GetKeyState(VK_SHIFT) < 0);
        switch (wparam) {
            case VK_TAB:
            case VK_LEFT:
            case VK_RIGHT:
            case VK_UP:
            case VK_DOWN:
                if (at != self->m_buttons.end()) {
                    SetFocus(self->m_buttons[static_cast<std::size_t>(
                        (index + (back ? count - 1 : 1)) % count)]);
                }
                return 0;
            case VK_RETURN:
                SendMessageW(button, BM_CLICK, 0, 0);
                return 0;
            case VK_ESCAPE:
                if (!self->m_buttons.empty()) SendMessageW(self->m_buttons.front(), BM_CLICK, 0, 0);
                return 0;
            default:
                break;
        }
    }
    return DefSubclassProc(button, message, wparam, lparam);
}

}  // namespace tansy::win32
