// Owners for the GDI objects the host paints with, and the page's own colours, in which the host
// paints what shows around and over the page so that nothing flashes or clashes with it.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace tansy::win32 {

struct GdiObjectDeleter {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDeleter>;

// From the page's style sheet.
inline constexpr COLORREF kPageBackground = RGB(0x1a, 0x08, 0x00);  // where its gradient starts
inline constexpr COLORREF kPagePanel = RGB(0x2a, 0x15, 0x00);       // its panels
inline constexpr COLORREF kPageText = RGB(0xff, 0xf8, 0xee);
inline constexpr COLORREF kPageAccent = RGB(0xff, 0x9b, 0x3c);

// Fills `area` with `colour`, through the context's own brush: nothing to make or let go of.
inline void fill(HDC context, const RECT& area, COLORREF colour) {
    SetDCBrushColor(context, colour);
    FillRect(context, &area, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

// A window's WM_ERASEBKGND: its client area in the page's background colour, so that nothing
// white flashes before the page paints (in dark mode above all). The page is dark in either mode.
inline LRESULT erase_in_page_colour(HWND window, WPARAM context) {
    RECT client{};
    GetClientRect(window, &client);
    fill(reinterpret_cast<HDC>(context), client, kPageBackground);
    return 1;
}

}  // namespace tansy::win32
