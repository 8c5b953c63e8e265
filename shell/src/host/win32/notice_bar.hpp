// The bar over the top of the page in which the program tells the user something: a save that
// runs, where saved files landed, a save that failed, a page that stopped. It covers no more of
// the page than its messages need, is drawn in the page's colours, never takes the focus, and a
// click anywhere on it puts it away with every message in it. Its window text is its messages,
// one a line, as a reader of the screen finds them.
#pragma once

#include "gdi.hpp"

#include <windows.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace tansy::win32 {

class NoticeBar {
  public:
    using Id = unsigned;
    enum class Kind {
        progress,  // something still running, with how far it is
        info,      // something worth knowing
        problem,   // something failed; the user has something to do
    };

    // Made hidden, as a child of `parent`.
    explicit NoticeBar(HWND parent);
    ~NoticeBar();
    NoticeBar(const NoticeBar&) = delete;
    NoticeBar& operator=(const NoticeBar&) = delete;

    // Adds a message (UTF-8) below those already shown and brings the bar into view in front of
    // everything else in the parent. `fraction` (0 to 1) is shown as a progress bar.
    Id post(Kind kind, const std::string& text, std::optional<double> fraction = std::nullopt);
    // Changes a message in place; false when the user has put it away (or it expired).
    bool update(Id id, Kind kind, const std::string& text,
                std::optional<double> fraction = std::nullopt);
    // Takes a message away once `after` has passed, unless it is updated meanwhile.
    void expire(Id id, std::chrono::milliseconds after);
    void remove(Id id);
    bool contains(Id id) const { return m_messages.contains(id); }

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
        RECT area{};              // in the bar, as fit() laid it out
    };

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    void fill_in(Message& message, Kind kind, const std::string& text,
                 std::optional<double> fraction);
    void drop(Message& message);
    // The window text, place and size after the messages changed.
    void refresh();
    void dismiss_all();
    void paint();
    // The text's font at the parent's scale.
    HFONT font();

    HWND m_parent;
    HWND m_window = nullptr;
    FontHandle m_font;
    UINT m_font_dpi = 0;
    std::map<Id, Message> m_messages;  // in the order they were posted
    Id m_last_id = 0;
    Id m_page_notice = 0;
};

}  // namespace tansy::win32
