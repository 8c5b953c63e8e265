// The bar over the top of the page in which the program tells the user something: a save that
// runs, where saved files landed, a save that failed, a page that stopped. It covers no more of
// the page than its messages need, takes no focus, and a click anywhere on it puts it away with
// every message in it.
#pragma once

#include "gobject.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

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

    // Adds a message below those already shown and brings the bar into view. `fraction` (0 to 1)
    // is shown as a progress bar.
    Id post(Kind kind, const std::string& text, std::optional<double> fraction = std::nullopt);
    // Changes a message in place; false when the user has put it away (or it expired).
    bool update(Id id, Kind kind, const std::string& text,
                std::optional<double> fraction = std::nullopt);
    // Takes a message away once `after` has passed, unless it is updated meanwhile.
    void expire(Id id, std::chrono::milliseconds after);
    void remove(Id id);
    bool contains(Id id) const { return m_messages.contains(id); }

  private:
    struct Message {
        GtkWidget* row = nullptr;  // owned by m_list
        GtkLabel* text = nullptr;
        GtkProgressBar* progress = nullptr;
        guint expiry = 0;
    };
    void fill(Message& message, Kind kind, const std::string& text, std::optional<double> fraction);
    void dismiss_all();
    void stop_expiry(Message& message);

    GtkRevealer* m_bar = nullptr;  // owned by the overlay
    GtkBox* m_list = nullptr;
    GObjectPtr<GtkCssProvider> m_style;
    std::map<Id, Message> m_messages;
    Id m_last_id = 0;
};

}  // namespace tansy::gtk
