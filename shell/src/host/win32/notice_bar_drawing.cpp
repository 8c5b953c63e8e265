// How the bar is laid out and drawn: its messages one under another at the window's scale, each
// with its buttons beside the text and its progress below, in the page's colours or, under High
// Contrast, the system's.
#include "main_window.hpp"
#include "notice_bar.hpp"

#include <algorithm>

namespace tansy::win32 {
namespace {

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

}  // namespace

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

}  // namespace tansy::win32
