// The Linux host: a GTK 4 application with one window and one WebKitGTK web view.
#pragma once

#include "context.hpp"
#include "graphics.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace tansy::gtk {

// Lets a test driver watch the host from inside; the shipped program installs none. Calls come
// on the main thread, guarded like every other callback: a fault thrown here ends the program.
class HostObserver {
  public:
    virtual ~HostObserver() = default;
    virtual void on_main_window(GtkWindow* /*window*/, WebKitWebView* /*view*/) {}
    virtual void on_load_finished(WebKitWebView* /*view*/) {}
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread. Called first thing in main, so every
// thread made later inherits the mask and no quit signal takes its default action before
// run_app's loop can take it; run_app lets them in once its handlers are in place.
void hold_quit_signals();

// Builds the application from the context and runs its event loop until the main window is
// gone or a quit signal arrives, then returns 0. Throws SetupError when there is no display
// and AppBuildError when the application cannot be registered; a fault raised inside any
// callback is held until the loop has returned and rethrown here. Whether to draw on the CPU is
// decided from `graphics`, this machine's own probe unless a test driver gives one.
int run_app(ShellContext context, HostObserver* observer = nullptr,
            const std::optional<GraphicsProbe>& graphics = std::nullopt);

}  // namespace tansy::gtk
