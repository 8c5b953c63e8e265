// Files dragged onto the window from other programs, handed to the page.
#pragma once

#include "guard.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace tansy::gtk {

// WebKitGTK's own drop gives the page's drop event no File objects for files dragged from other
// programs, so the window takes such drops and the page gets the files in drag events of its own.
class FileDrops {
  public:
    FileDrops(GtkWindow* window, WebKitWebView* view, CallbackGuard& guard);
    ~FileDrops();
    FileDrops(const FileDrops&) = delete;
    FileDrops& operator=(const FileDrops&) = delete;

  private:
    gboolean deliver(const GValue* value, double x, double y);

    WebKitWebView* m_view;  // weak: the page may close it
    CallbackGuard& m_guard;
};

}  // namespace tansy::gtk
