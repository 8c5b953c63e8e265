// Tab past the page's last control, or Shift+Tab past its first, takes the keyboard on to the
// window's other controls (the bar's buttons) and round to the page again, as in any window.
//
// WebKit hands the keyboard on along the window's chain by itself when Tab leaves the page, but
// the engines of Debian 12 (2.50) then also give the key back to the window as one the page did
// not use, and GTK moved the focus a second time, from the bar's button back into the page: the
// keyboard never left it. A key press given back once the keyboard has left the web view is
// dropped here. For an engine that does not hand the keyboard on, a script in a world of its own,
// which no script of the page can reach, tells the host when Tab has taken the focus out of the
// page, and the host moves it along the chain itself.
#pragma once

#include "guard.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string_view>

namespace tansy::gtk {

class PageFocus {
  public:
    // For top-level documents of `origin` alone, in `window`.
    PageFocus(GtkWindow* window, WebKitUserContentManager* scripts, std::string_view origin,
              CallbackGuard& guard);
    ~PageFocus();
    PageFocus(const PageFocus&) = delete;
    PageFocus& operator=(const PageFocus&) = delete;

  private:
    void left(JSCValue* direction);
    bool key_pressed(guint keyval);
    bool keyboard_in_page() const;

    struct EventUnref {
        void operator()(GdkEvent* event) const { gdk_event_unref(event); }
    };

    GtkWindow* m_window;  // weak: cleared when it is destroyed
    WebKitUserContentManager* m_scripts;
    CallbackGuard& m_guard;
    GtkEventController* m_keys;  // the window's
    // The last Tab that went to the web view: held, so that no later event can take its address.
    std::unique_ptr<GdkEvent, EventUnref> m_tab_to_page;
};

}  // namespace tansy::gtk
