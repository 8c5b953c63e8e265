// The bar over the top of the page in which the program tells the user something: a save that
// runs, where saved files landed, a save that failed, a page that stopped. It covers no more of
// the page than its messages need, and a click anywhere on it (but on a button) puts it away with
// every message in it. It takes the focus only to offer a choice, in real buttons; its other
// buttons are reached with Tab from the page. A message that goes by itself stays while the
// pointer is over the bar or the keyboard is in it.
#pragma once

#include "gobject.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tansy::gtk {

class NoticeBar {
  public:
    using Id = unsigned;
    enum class Kind {
        progress,  // something still running, with how far it is
        info,      // something worth knowing
        problem,   // something failed; the user has something to do
    };

    // Lays the bar over whatever `overlay` shows; the overlay belongs to `window`.
    NoticeBar(GtkWindow* window, GtkOverlay* overlay);
    ~NoticeBar();
    NoticeBar(const NoticeBar&) = delete;
    NoticeBar& operator=(const NoticeBar&) = delete;

    struct Choice {
        std::string label;
        std::function<void()> chosen;
        // An answer to what the message asks takes the message away before it runs; an action
        // on what the message tells of (showing saved files, say) leaves it in place.
        enum class After { dismiss, stay } after = After::dismiss;
    };
    // Whether a message's buttons take the keyboard focus as it appears: a choice the user has
    // to make does; buttons beside something merely told wait for Tab.
    enum class Focus { take, leave };

    // Adds a message below those already shown and brings the bar into view. `fraction` (0 to 1)
    // is shown as a progress bar.
    Id post(Kind kind, const std::string& text, std::optional<double> fraction = std::nullopt);
    // The same with a button for each choice; with Focus::take the first takes the keyboard
    // focus.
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
    // Whether the keyboard focus is in the bar.
    bool has_focus() const;

  private:
    struct Message {
        GtkWidget* row = nullptr;  // owned by m_list
        GtkLabel* text = nullptr;
        GtkProgressBar* progress = nullptr;
        GtkBox* line = nullptr;
        Kind kind = Kind::info;
        guint expiry = 0;
        std::chrono::milliseconds expires_after{0};  // none while zero
        std::vector<Choice> choices;
    };
    void fill(Message& message, Kind kind, const std::string& text, std::optional<double> fraction);
    void dismiss_all();
    void stop_expiry(Message& message);
    void start_expiry(Id id, Message& message);
    // Whether the pointer is over the bar or the keyboard in it: nothing goes by itself then.
    bool held() const;
    // The pointer or the keyboard left the bar: what was to go by itself is given its time again.
    void released();

    GtkWindow* m_window;
    GtkRevealer* m_bar = nullptr;  // owned by the overlay
    GtkBox* m_list = nullptr;
    GtkEventController* m_pointer = nullptr;   // owned by m_bar
    GtkEventController* m_keyboard = nullptr;  // owned by m_bar
    GObjectPtr<GtkCssProvider> m_style;
    std::map<Id, Message> m_messages;
    Id m_last_id = 0;
};

}  // namespace tansy::gtk
