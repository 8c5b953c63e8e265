// How the window answers the web view's events: new windows and navigations, the page closing
// itself, full screen, and the reload keys.
#pragma once

#include "gobject.hpp"
#include "guard.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace tansy::gtk {

class ViewEvents {
  public:
    // `overlay` holds the view in `window`; the page closing itself takes the view out of it.
    ViewEvents(GtkWindow* window, GtkOverlay* overlay, WebKitWebView* view, CallbackGuard& guard);
    ~ViewEvents();
    ViewEvents(const ViewEvents&) = delete;
    ViewEvents& operator=(const ViewEvents&) = delete;

  private:
    static gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void close_view();

    GtkWindow* m_window;
    GtkOverlay* m_overlay;  // owned by the window
    WebKitWebView* m_view;  // weak: cleared when the view is destroyed
    CallbackGuard& m_guard;
    guint m_close_source = 0;
    // A view the page closed, out of its window but kept alive: WebKit may still answer calls
    // made to it, and those must not find it gone.
    GObjectPtr<WebKitWebView> m_closed_view;
};

}  // namespace tansy::gtk
