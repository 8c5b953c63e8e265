// The bar over the top of the page in which the program tells the user something (the page
// stopped and was loaded again, say). It covers no more of the page than its text needs, is drawn
// in the page's colours and goes with a click. It takes the focus only to offer a choice, in real
// buttons that the keyboard and a screen reader reach.
#pragma once

#include "gdi.hpp"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace tansy::win32 {

class NoticeBar {
  public:
    // Made hidden, as a child of `parent`.
    explicit NoticeBar(HWND parent);
    ~NoticeBar();
    NoticeBar(const NoticeBar&) = delete;
    NoticeBar& operator=(const NoticeBar&) = delete;

    using Id = unsigned;
    struct Choice {
        std::string label;  // UTF-8
        std::function<void()> chosen;
    };

    // Shows `text` (UTF-8) in front of everything else in the parent, in place of what it showed,
    // with a button for each choice; the first choice takes the keyboard focus when the parent's
    // window is the active one. A choice runs from the window's messages once its button is
    // pressed, and takes the bar away first.
    Id show(const std::string& text, std::vector<Choice> choices = {});
    // Takes the bar away if it still shows message `id`.
    void take_away(Id id);
    // Whether the keyboard focus is on one of the bar's buttons.
    bool has_focus() const;
    // Follows the parent's width and keeps in front of its other children; the parent calls it
    // when its size changes or a child is added.
    void fit();

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    void paint();
    // The text's font at the parent's scale.
    HFONT font();
    void remove_buttons();
    // The width the buttons take beside the text, their gaps included.
    int buttons_width(HDC context) const;
    static LRESULT CALLBACK button_procedure(HWND button, UINT message, WPARAM wparam,
                                             LPARAM lparam, UINT_PTR id, DWORD_PTR bar);

    HWND m_parent;
    HWND m_window = nullptr;
    FontHandle m_font;
    UINT m_font_dpi = 0;
    Id m_shown = 0;  // the message on show; 0 when none is
    Id m_last = 0;
    std::vector<Choice> m_choices;
    std::vector<HWND> m_buttons;  // one for each choice, children of the bar
};

}  // namespace tansy::win32
