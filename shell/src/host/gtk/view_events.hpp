// How the window answers the web view's events: new windows, navigations and what they answer, the
// page closing itself, full screen, the reload keys, and the engine's process that runs the page
// ending or not answering for a while.
#pragma once

#include "gobject.hpp"
#include "guard.hpp"
#include "notice_bar.hpp"
#include "page_recovery.hpp"
#include "saves.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>

namespace tansy::gtk {

// Whether the view may be taken to a document of another origin than the program's own. The
// program never lets it; a test that looks at how the host's other defences hold on such a
// document does.
enum class ForeignPages { refused, let_through };

class ViewEvents {
  public:
    // `overlay` holds the view in `window`; the page closing itself takes the view out of it.
    // When the engine's process for the page ends, the saves it was making fail, the user is
    // told in `notices`, and `load_page` loads the page again unless it keeps stopping. The view
    // stays on `origin`, unless `foreign_pages` lets it leave.
    ViewEvents(GtkWindow* window, GtkOverlay* overlay, WebKitWebView* view, CallbackGuard& guard,
               Saves& saves, NoticeBar& notices, std::function<void()> load_page,
               std::string origin, ForeignPages foreign_pages);
    ~ViewEvents();
    ViewEvents(const ViewEvents&) = delete;
    ViewEvents& operator=(const ViewEvents&) = delete;

  private:
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) const;
    void close_view();
    void page_stopped();
    void responsiveness_changed();
    // The spell of not answering is over, however it ended; the offer goes with it.
    void end_spell();
    void choose_wait();
    void choose_reload();
    void focus_page();

    GtkWindow* m_window;
    GtkOverlay* m_overlay;  // owned by the window
    WebKitWebView* m_view;  // weak: cleared when the view is destroyed
    CallbackGuard& m_guard;
    Saves& m_saves;
    NoticeBar& m_notices;
    std::function<void()> m_load_page;
    const std::string m_origin;
    const ForeignPages m_foreign_pages;
    PageRecovery m_recovery;
    NoticeBar::Id m_recovery_notice = 0;
    PageHang m_hang;
    NoticeBar::Id m_offer = 0;
    guint m_close_source = 0;
    // A view the page closed, out of its window but kept alive: WebKit may still answer calls
    // made to it, and those must not find it gone.
    GObjectPtr<WebKitWebView> m_closed_view;
};

}  // namespace tansy::gtk
