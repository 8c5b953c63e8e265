// Tab past the page's last control, or Shift+Tab past its first, takes the keyboard on to the
// window's other controls (the bar's buttons) and round to the page again, as in any window.
// WebKit ends its round of the page's controls there but keeps the keyboard inside the web view,
// so a script in a world of its own, which no script of the page can reach, tells the host when
// Tab has taken the focus out of the page, and the host moves it along the window's chain.
#pragma once

#include "guard.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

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

    GtkWindow* m_window;  // weak: cleared when it is destroyed
    WebKitUserContentManager* m_scripts;
    CallbackGuard& m_guard;
};

}  // namespace tansy::gtk
