// The bar over the top of the page in which the program tells the user something: a save that
// runs, where saved files landed, a save that failed, a page that stopped. It covers no more of
// the page than its messages need, is drawn in the page's colours (the system's under High
// Contrast), and a click anywhere on it (but on a button) puts it away with every message in it. It
// takes the focus only to offer a choice, in real buttons that the keyboard and a screen reader
// reach; its other buttons are reached with Tab from the page. A message that goes by itself stays
// while the pointer is over the bar or the keyboard is in it. Its window text is its messages, one
// a line, as a reader of the screen finds them, and what it announces to screen readers is
// announcements.hpp's.
#pragma once

#include "announcements.hpp"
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
        // An answer to what the message asks takes the message away before it runs; an action
        // on what the message tells of (showing saved files, say) leaves it in place.
        enum class After { dismiss, stay } after = After::dismiss;
    };
    // Whether a message's buttons take the keyboard focus as it appears: a choice the user has
    // to make does; buttons beside something merely told wait for Tab.
    enum class Focus { take, leave };

    // Made hidden, as a child of `parent`; `desktop` says whether High Contrast is on, and its
    // notifications carry the bar's announcements.
    explicit NoticeBar(HWND parent, const Desktop& desktop = system_desktop());
    ~NoticeBar();
    NoticeBar(const NoticeBar&) = delete;
    NoticeBar& operator=(const NoticeBar&) = delete;

    // Adds a message (UTF-8) below those already shown and brings the bar into view in front of
    // everything else in the parent. `fraction` (0 to 1) is shown as a progress bar.
    Id post(Kind kind, const std::string& text, std::optional<double> fraction = std::nullopt);
    // The same with a button for each choice; with Focus::take the first takes the keyboard focus
    // when the parent's window is the active one. A choice runs from the window's messages once
    // its button is pressed.
    Id offer(Kind kind, const std::string& text, std::vector<Choice> choices,
             Focus focus = Focus::take);
    // Gives a message shown already the buttons of `choices` in place of any it had; false when
    // the user has put it away (or it expired).
    bool set_choices(Id id, std::vector<Choice> choices, Focus focus);
    // Changes a message in place; false when the user has put it away (or it expired).
    bool update(Id id, Kind kind, const std::string& text,
                std::optional<double> fraction = std::nullopt);
    // Takes a message away once `after` has passed, unless it is updated meanwhile. While the
    // pointer is over the bar or the keyboard is in it nothing goes, and once both have left,
    // `after` is counted afresh.
    void expire(Id id, std::chrono::milliseconds after);
    // Tells screen readers the message's words, once, as they now stand: urgently for a problem.
    void announce(Id id);
    void remove(Id id);
    bool contains(Id id) const { return m_messages.contains(id); }
    // Whether the keyboard focus is on one of the bar's buttons.
    bool has_focus() const;
    // Puts the keyboard focus back on the button that had it when the user left the window (for
    // another program, by Alt+Tab say); false when no button had it then.
    bool restore_focus();
    // Tab from the page: the keyboard goes to the first (or, going back, the last) of the buttons
    // that wait for Tab; false when there is none.
    bool take_keyboard(bool forward);
    // Where Tab goes past the last of those buttons (or Shift+Tab before the first): the page.
    void on_keyboard_leaving(std::function<void(bool forward)> leave) {
        m_leave = std::move(leave);
    }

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
        Focus focus = Focus::take;
        std::vector<HWND> buttons;                   // one for each choice, children of the bar
        std::chrono::milliseconds expires_after{0};  // none while zero
        RECT area{};                                 // in the bar, as fit() laid it out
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
    // Whether the pointer is over the bar or the keyboard on it: nothing goes by itself then.
    bool held() const;
    // The pointer or the keyboard left the bar: what was to go by itself is given its time again.
    void released();
    // The buttons that wait for Tab, in the bar's order.
    std::vector<HWND> tab_buttons() const;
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
    Announcer m_announcer;
    std::function<void(bool forward)> m_leave;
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
