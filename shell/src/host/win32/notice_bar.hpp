// The bar over the top of the page in which the program tells the user something (the page
// stopped and was loaded again, say). It covers no more of the page than its text needs, is drawn
// in the page's colours, never takes the focus, and goes with a click.
#pragma once

#include "gdi.hpp"

#include <windows.h>

#include <string>

namespace tansy::win32 {

class NoticeBar {
  public:
    // Made hidden, as a child of `parent`.
    explicit NoticeBar(HWND parent);
    ~NoticeBar();
    NoticeBar(const NoticeBar&) = delete;
    NoticeBar& operator=(const NoticeBar&) = delete;

    // Shows `text` (UTF-8) in front of everything else in the parent.
    void show(const std::string& text);
    // Follows the parent's width and keeps in front of its other children; the parent calls it
    // when its size changes or a child is added.
    void fit();

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    void paint();
    // The text's font at the parent's scale.
    HFONT font();

    HWND m_parent;
    HWND m_window = nullptr;
    FontHandle m_font;
    UINT m_font_dpi = 0;
};

}  // namespace tansy::win32
