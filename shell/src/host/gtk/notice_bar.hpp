// The bar over the top of the page in which the program tells the user something: it covers no
// more of the page than its text needs, takes no focus and goes with its close button.
#pragma once

#include "gobject.hpp"

#include <gtk/gtk.h>

#include <string>

namespace tansy::gtk {

class NoticeBar {
  public:
    // Lays the bar over whatever `overlay` shows; the overlay belongs to `window`.
    NoticeBar(GtkWindow* window, GtkOverlay* overlay);
    NoticeBar(const NoticeBar&) = delete;
    NoticeBar& operator=(const NoticeBar&) = delete;

    void set_text(const std::string& text);
    void reveal();
    void hide();

  private:
    GtkRevealer* m_bar = nullptr;  // owned by the overlay
    GtkLabel* m_text = nullptr;
    GObjectPtr<GtkCssProvider> m_style;
};

}  // namespace tansy::gtk
