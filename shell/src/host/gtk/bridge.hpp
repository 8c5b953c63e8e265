// The command bridge between the page and the shell: the host's scripts added at document start
// and the message channel that carries command calls to the core.
#pragma once

#include "context.hpp"
#include "guard.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace tansy::gtk {

class CommandBridge {
  public:
    // Adds the bridge's scripts and message handlers to `scripts`, which the web view is then
    // made with.
    CommandBridge(const ShellContext& context, CallbackGuard& guard,
                  WebKitUserContentManager* scripts);
    ~CommandBridge();
    CommandBridge(const CommandBridge&) = delete;
    CommandBridge& operator=(const CommandBridge&) = delete;

    // Called once the web view exists and sits in its window.
    void attach(GtkWindow* window, WebKitWebView* view);

  private:
    const ShellContext& m_context;
    CallbackGuard& m_guard;
    WebKitUserContentManager* m_scripts;
    GtkWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
};

}  // namespace tansy::gtk
