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
using BrushHandle = std::unique_ptr<std::remove_pointer_t<HBRUSH>, GdiObjectDeleter>;

// From the page's style sheet.
inline constexpr COLORREF kPageBackground = RGB(0x1a, 0x08, 0x00);  // where its gradient starts
inline constexpr COLORREF kPagePanel = RGB(0x2a, 0x15, 0x00);       // its panels
inline constexpr COLORREF kPageText = RGB(0xff, 0xf8, 0xee);
inline constexpr COLORREF kPageAccent = RGB(0xff, 0x9b, 0x3c);

}  // namespace tansy::win32
