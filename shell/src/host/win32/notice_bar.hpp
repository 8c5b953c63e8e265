// The bar over the top of the page in which the program tells the user something: a save that
// runs, where saved files landed, a save that failed, a page that stopped. It covers no more of
// the page than its messages need, is drawn in the page's colours (the system's under High
// Contrast), and a click anywhere on it (but on a button) puts it away with every message in it. It
// takes the focus only to offer a choice, in real buttons that the keyboard and a screen reader
// reach. Its window text is its messages, one a line, as a reader of the screen finds them.
#pragma once

#include "desktop.hpp"
#include "gdi.hpp"

#include <windows.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tansy::win32 {

class NoticeBar {
  public:
    using Id = unsigned;
    enum class Kind {
        progress,  // something still running, with how far it is
        info,      // something worth knowing
        problem,   // something failed; the user has something to do
    };
    struct Choice {
        std::string label;  // UTF-8
        std::function<void()> chosen;
    };

    // Made hidden, as a child of `parent`; `desktop` says whether High Contrast is on.
    explicit NoticeBar(HWND parent, const Desktop& desktop = system_desktop());
    ~NoticeBar();
    NoticeBar(const NoticeBar&) = delete;
    NoticeBar& operator=(const NoticeBar&) = delete;

    // Adds a message (UTF-8) below those already shown and brings the bar into view in front of
    // everything else in the parent. `fraction` (0 to 1) is shown as a progress bar.
    Id post(Kind kind, const std::string& text, std::optional<double> fraction = std::nullopt);
    // The same with a button for each choice; the first takes the keyboard focus when the parent's
    // window is the active one. A choice runs from the window's messages once its button is
    // pressed, and takes the message away first.
    Id offer(Kind kind, const std::string& text, std::vector<Choice> choices);
    // Changes a message in place; false when the user has put it away (or it expired).
    bool update(Id id, Kind kind, const std::string& text,
                std::optional<double> fraction = std::nullopt);
    // Takes a message away once `after` has passed, unless it is updated meanwhile.
    void expire(Id id, std::chrono::milliseconds after);
    void remove(Id id);
    bool contains(Id id) const { return m_messages.contains(id); }
    // Whether the keyboard focus is on one of the bar's buttons.
    bool has_focus() const;
    // Puts the keyboard focus back on the button that had it when the user left the window (for
    // another program, by Alt+Tab say); false when no button had it then.
    bool restore_focus();

    // What became of the page itself (it stopped and was loaded again, or was given up), in place
    // of what the bar said of it before.
    void show(const std::string& text);

    // Follows the parent's width and keeps in front of its other children; the parent calls it
    // when its size changes or a child is added.
    void fit();

  private:
    struct Message {
        Kind kind = Kind::info;
        std::wstring text;
        std::optional<double> fraction;
        HWND progress = nullptr;  // the progress bar, a child of the bar, while there is a fraction
        std::vector<Choice> choices;
        std::vector<HWND> buttons;  // one for each choice, children of the bar
        RECT area{};                // in the bar, as fit() laid it out
        RECT text_area{};
    };

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    void fill_in(Message& message, Kind kind, const std::string& text,
                 std::optional<double> fraction);
    // Lets go of the message's own windows.
    void drop(Message& message);
    // The window text, place and size after the messages changed.
    void refresh();
    void dismiss_all();
    // Screen readers tell an alert as it appears.
    void alert();
    void paint();
    // The text's font at the parent's scale.
    HFONT font();
    // The width a message's buttons take beside its text, their gaps included.
    int buttons_width(HDC context, const Message& message) const;
    // The message whose button `button` is, with the button's place among its choices.
    std::pair<Id, std::size_t> owner_of(HWND button) const;
    static LRESULT CALLBACK button_procedure(HWND button, UINT message, WPARAM wparam,
                                             LPARAM lparam, UINT_PTR id, DWORD_PTR bar);

    HWND m_parent;
    std::function<bool()> m_high_contrast;
    HWND m_window = nullptr;
    FontHandle m_font;
    UINT m_font_dpi = 0;
    std::map<Id, Message> m_messages;  // in the order they were posted
    Id m_last_id = 0;
    Id m_page_notice = 0;
    int m_last_button = 0;        // the buttons' control identifiers, in the order they were made
    HWND m_left_focus = nullptr;  // the button that had the focus when the window was left
};

}  // namespace tansy::win32
