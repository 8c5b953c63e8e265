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
constexpr int kButtonPaddingX = 12;
constexpr int kButtonPaddingY = 5;
constexpr int kButtonGap = 8;
// Steps of the progress bar over its whole length.
constexpr int kProgressSteps = 1000;
constexpr UINT_PTR kProgressSubclass = 1;
constexpr UINT_PTR kButtonSubclass = 2;
// Posted to the bar when a choice's button was pressed: the choice runs once the button's own
// message is over, never while the button that is taken away with its message is still in use.
constexpr UINT kRunChoice = WM_APP + 1;

// A failure stands out from the page's panels as the Linux bar's does.
constexpr COLORREF kProblem = RGB(0x8c, 0x23, 0x18);
constexpr COLORREF kSeparatorColour = RGB(0x5a, 0x40, 0x28);

constexpr UINT kTextFormat = DT_LEFT | DT_WORDBREAK | DT_NOPREFIX;

// What the bar is drawn in.
struct Palette {
    COLORREF lines;  // between messages, and the accent under them all
    COLORREF accent;
    COLORREF message;
    COLORREF problem;
    COLORREF text;
};

// Under High Contrast the user's own colours, which the user chose to read by; a problem is told
// by its words then, as colours other than these mean nothing there.
Palette palette(bool high_contrast) {
    if (high_contrast) {
        const COLORREF window = GetSysColor(COLOR_WINDOW);
        const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
        return {.lines = text, .accent = text, .message = window, .problem = window, .text = text};
    }
    return {.lines = kSeparatorColour,
            .accent = kPageAccent,
            .message = kPagePanel,
            .problem = kProblem,
            .text = kPageText};
}

int scaled(int pixels, UINT dpi) {
    return MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

int progress_position(double fraction) {
    return static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kProgressSteps));
}

std::wstring text_of(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

int label_width(HDC context, HWND button) {
    const std::wstring label = text_of(button);
    SIZE size{};
    GetTextExtentPoint32W(context, label.c_str(), static_cast<int>(label.size()), &size);
    return size.cx;
}

// A click on the progress bar is a click on the bar: it lets the bar under it take the mouse.
LRESULT CALLBACK pass_clicks(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                             UINT_PTR /*id*/, DWORD_PTR /*data*/) {
    if (message == WM_NCHITTEST) return HTTRANSPARENT;
    if (message == WM_NCDESTROY) RemoveWindowSubclass(window, &pass_clicks, kProgressSubclass);
    return DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace

NoticeBar::NoticeBar(HWND parent, const Desktop& desktop)
    : m_parent(parent), m_high_contrast(desktop.high_contrast) {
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

NoticeBar::Id NoticeBar::offer(Kind kind, const std::string& text, std::vector<Choice> choices) {
    const Id id = ++m_last_id;
    Message& message = m_messages[id];
    fill_in(message, kind, text, std::nullopt);
    message.choices = std::move(choices);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    for (std::size_t i = 0; m_window && i < message.choices.size(); ++i) {
        HWND button = CreateWindowExW(
            0, L"BUTTON", widen(message.choices[i].label).c_str(),
            WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), 0, 0,
            0, 0, m_window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(++m_last_button)),
            instance, nullptr);
        if (!button) continue;
        SetWindowSubclass(button, &NoticeBar::button_procedure, kButtonSubclass,
                          reinterpret_cast<DWORD_PTR>(this));
        message.buttons.push_back(button);
    }
    refresh();
    // A choice is to be made with the keyboard too; the page, which has the focus, may not be
    // answering keys at all.
    if (!message.buttons.empty() && GetActiveWindow() == GetAncestor(m_parent, GA_ROOT)) {
        SetFocus(message.buttons.front());
    }
    alert();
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
        if (message.progress) DestroyWindow(std::exchange(message.progress, nullptr));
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
    if (std::ranges::find(message.buttons, m_left_focus) != message.buttons.end()) {
        m_left_focus = nullptr;
    }
    // The keyboard is not left on a button that goes: the window hands it back to the page.
    const HWND focus = GetFocus();
    if (focus && std::ranges::find(message.buttons, focus) != message.buttons.end()) {
        SetFocus(m_parent);
    }
    for (HWND button : message.buttons) {
        if (IsWindow(button)) DestroyWindow(button);
    }
    message.buttons.clear();
    message.choices.clear();
    if (message.progress) DestroyWindow(std::exchange(message.progress, nullptr));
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

bool NoticeBar::has_focus() const {
    const HWND focus = GetFocus();
    return focus && m_window && (focus == m_window || IsChild(m_window, focus));
}

bool NoticeBar::restore_focus() {
    const HWND button = std::exchange(m_left_focus, nullptr);
    if (!button || !IsWindow(button) || !IsWindowVisible(button)) return false;
    SetFocus(button);
    return true;
}

void NoticeBar::show(const std::string& text) {
    if (!update(m_page_notice, Kind::problem, text)) m_page_notice = post(Kind::problem, text);
    alert();
}

void NoticeBar::dismiss_all() {
    for (auto& [id, message] : m_messages) {
        if (m_window) KillTimer(m_window, id);
        drop(message);
    }
    m_messages.clear();
    refresh();
}

void NoticeBar::alert() {
    if (m_window && !m_messages.empty()) {
        NotifyWinEvent(EVENT_SYSTEM_ALERT, m_window, OBJID_CLIENT, CHILDID_SELF);
    }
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

int NoticeBar::buttons_width(HDC context, const Message& message) const {
    const UINT dpi = window_dpi(m_parent);
    int width = 0;
    for (HWND button : message.buttons) {
        width += label_width(context, button) + 2 * scaled(kButtonPaddingX, dpi) +
                 scaled(kButtonGap, dpi);
    }
    return width;
}

void NoticeBar::fit() {
    if (!m_window || !IsWindow(m_parent)) return;
    RECT client{};
    GetClientRect(m_parent, &client);
    const UINT dpi = window_dpi(m_parent);
    const int padding_x = scaled(kPaddingX, dpi);
    const int padding_y = scaled(kPaddingY, dpi);
    const HFONT text_font = font();
    HDC context = GetDC(m_window);
    const HGDIOBJ previous = SelectObject(context, text_font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(context, &metrics);
    const int button_height = metrics.tmHeight + 2 * scaled(kButtonPaddingY, dpi);
    int top = 0;
    for (auto& [id, message] : m_messages) {
        if (top > 0) top += scaled(kSeparator, dpi);
        const int buttons = buttons_width(context, message);
        RECT text{0, 0, std::max(1L, client.right - 2 * padding_x - buttons), 0};
        DrawTextW(context, message.text.c_str(), static_cast<int>(message.text.size()), &text,
                  kTextFormat | DT_CALCRECT);
        const int line = std::max<int>(text.bottom, message.buttons.empty() ? 0 : button_height);
        message.text_area = RECT{padding_x, top + padding_y, client.right - padding_x - buttons,
                                 top + padding_y + line};
        // Right to left from the bar's right edge, in the middle of the message's first line.
        int right = client.right - padding_x;
        for (auto button = message.buttons.rbegin(); button != message.buttons.rend(); ++button) {
            // The font follows the window's scale, and a font made for another one is gone.
            SendMessageW(*button, WM_SETFONT, reinterpret_cast<WPARAM>(text_font), FALSE);
            const int width = label_width(context, *button) + 2 * scaled(kButtonPaddingX, dpi);
            SetWindowPos(*button, nullptr, right - width,
                         top + padding_y + (line - button_height) / 2, width, button_height,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            right -= width + scaled(kButtonGap, dpi);
        }
        int bottom = top + padding_y + line;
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
    const Palette colours = palette(m_high_contrast && m_high_contrast());
    fill(context, area, colours.lines);
    RECT line = area;
    line.top = line.bottom - scaled(kAccentLine, dpi);
    fill(context, line, colours.accent);

    const HGDIOBJ previous = SelectObject(context, font());
    SetBkMode(context, TRANSPARENT);
    SetTextColor(context, colours.text);
    for (const auto& [id, message] : m_messages) {
        fill(context, message.area,
             message.kind == Kind::problem ? colours.problem : colours.message);
        RECT text = message.text_area;
        DrawTextW(context, message.text.c_str(), static_cast<int>(message.text.size()), &text,
                  kTextFormat);
    }
    SelectObject(context, previous);
    EndPaint(m_window, &paint);
}

std::pair<NoticeBar::Id, std::size_t> NoticeBar::owner_of(HWND button) const {
    for (const auto& [id, message] : m_messages) {
        const auto at = std::ranges::find(message.buttons, button);
        if (at != message.buttons.end()) {
            return {id, static_cast<std::size_t>(at - message.buttons.begin())};
        }
    }
    return {0, 0};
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
        case WM_COMMAND:
            if (HIWORD(wparam) == BN_CLICKED && lparam) {
                const auto [id, choice] = owner_of(reinterpret_cast<HWND>(lparam));
                if (id != 0) PostMessageW(window, kRunChoice, choice, id);
            }
            return 0;
        case kRunChoice: {
            const auto chosen_in = m_messages.find(static_cast<Id>(lparam));
            if (chosen_in == m_messages.end() || wparam >= chosen_in->second.choices.size()) {
                return 0;
            }
            const std::function<void()> chosen = chosen_in->second.choices[wparam].chosen;
            remove(chosen_in->first);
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
            for (auto& [id, each] : m_messages) {  // gone with the bar
                each.progress = nullptr;
                each.buttons.clear();
            }
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Outside a dialog nothing moves the focus between buttons or presses one with Enter: the bar's
// buttons do it themselves, among the choices of their message. Escape takes the first choice,
// the one that changes nothing.
LRESULT CALLBACK NoticeBar::button_procedure(HWND button, UINT message, WPARAM wparam,
                                             LPARAM lparam, UINT_PTR /*id*/, DWORD_PTR bar) {
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(button, &NoticeBar::button_procedure, kButtonSubclass);
        return DefSubclassProc(button, message, wparam, lparam);
    }
    auto* self = reinterpret_cast<NoticeBar*>(bar);
    if (message == WM_SETFOCUS) self->m_left_focus = nullptr;
    if (message == WM_KILLFOCUS) {
        // Taken by another window of the program (the page, say), the focus went where the user
        // put it; taken by none of them, the user left the window with the keyboard here.
        const auto taker = reinterpret_cast<HWND>(wparam);
        const HWND top = GetAncestor(self->m_parent, GA_ROOT);
        self->m_left_focus = taker && GetAncestor(taker, GA_ROOT) == top ? nullptr : button;
    }
    if (message != WM_KEYDOWN) return DefSubclassProc(button, message, wparam, lparam);
    const auto [id, index] = self->owner_of(button);
    const auto owner = self->m_messages.find(id);
    if (owner == self->m_messages.end()) return DefSubclassProc(button, message, wparam, lparam);
    const std::vector<HWND>& buttons = owner->second.buttons;
    const bool back =
        wparam == VK_LEFT || wparam == VK_UP || (wparam == VK_TAB && GetKeyState(VK_SHIFT) < 0);
    switch (wparam) {
        case VK_TAB:
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
            SetFocus(buttons[(index + (back ? buttons.size() - 1 : 1)) % buttons.size()]);
            return 0;
        case VK_RETURN:
            SendMessageW(button, BM_CLICK, 0, 0);
            return 0;
        case VK_ESCAPE:
            SendMessageW(buttons.front(), BM_CLICK, 0, 0);
            return 0;
        default:
            break;
    }
    return DefSubclassProc(button, message, wparam, lparam);
}

}  // namespace tansy::win32
