// The bar over the top of the page in which the program tells the user something: a save that
// runs, where saved files landed, a save that failed, a page that stopped. It covers no more of
// the page than its messages need, and a click anywhere on it (but on a button) puts it away with
// every message in it. It takes the focus only to offer a choice, in real buttons.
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
    };

    // Adds a message below those already shown and brings the bar into view. `fraction` (0 to 1)
    // is shown as a progress bar.
    Id post(Kind kind, const std::string& text, std::optional<double> fraction = std::nullopt);
    // The same with a button for each choice; the first takes the keyboard focus. A choice takes
    // the message away, then runs.
    Id offer(Kind kind, const std::string& text, std::vector<Choice> choices);
    // Changes a message in place; false when the user has put it away (or it expired).
    bool update(Id id, Kind kind, const std::string& text,
                std::optional<double> fraction = std::nullopt);
    // Takes a message away once `after` has passed, unless it is updated meanwhile.
    void expire(Id id, std::chrono::milliseconds after);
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
        guint expiry = 0;
        std::vector<Choice> choices;
    };
    void fill(Message& message, Kind kind, const std::string& text, std::optional<double> fraction);
    void dismiss_all();
    void stop_expiry(Message& message);

    GtkWindow* m_window;
    GtkRevealer* m_bar = nullptr;  // owned by the overlay
    GtkBox* m_list = nullptr;
    GObjectPtr<GtkCssProvider> m_style;
    std::map<Id, Message> m_messages;
    Id m_last_id = 0;
};

}  // namespace tansy::gtk
