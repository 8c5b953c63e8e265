// The Linux host: a GTK 4 application with one window and one WebKitGTK web view.
#pragma once

#include "context.hpp"
#include "graphics.hpp"
#include "save_telling.hpp"
#include "screen_readers.hpp"
#include "view_events.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <optional>

namespace tansy::gtk {

// Lets a test driver watch the host from inside; the shipped program installs none. Calls come
// on the main thread, guarded like every other callback: a fault thrown here ends the program.
class HostObserver {
  public:
    virtual ~HostObserver() = default;
    virtual void on_main_window(GtkWindow* /*window*/, WebKitWebView* /*view*/) {}
    virtual void on_load_finished(WebKitWebView* /*view*/) {}
};

// What a test driver may set otherwise than the shipped program has it.
struct HostSettings {
    // How to draw, decided from this probe; this machine's own unless given.
    std::optional<GraphicsProbe> graphics;
    // How long a close or a quit signal waits for a save that is running: a save that cannot end
    // within it is dropped, leaving nothing behind.
    std::chrono::milliseconds save_grace{5000};
    // How long a save may wait on its page for its next bytes before it fails as given up.
    std::chrono::milliseconds save_stall{kSaveStallAfter};
    // How long a save runs before the bar shows its progress.
    std::chrono::milliseconds save_progress_after{kSaveProgressAfter};
    // How long the word of where a save's files are stays.
    std::chrono::milliseconds save_end_shown_for{kSaveEndShownFor};
    // The GTK version that decides whether a screen reader can read the page; the one the
    // program runs with unless given.
    std::optional<ToolkitVersion> toolkit{};
    // Whether the view may leave the program's own page: never in the program.
    ForeignPages foreign_pages = ForeignPages::refused;
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread. Called by the program before any shared
// library initializes (and by a test driver first thing in main), so every thread made later
// inherits the mask and no quit signal takes its default action before run_app's loop can take
// it; run_app lets them in once its handlers are in place.
void hold_quit_signals();

// Builds the application from the context and runs its event loop until the main window is
// gone or a quit signal arrives, then returns 0. Throws SetupError when there is no display
// and AppBuildError when the application cannot be registered; a fault raised inside any
// callback is held until the loop has returned and rethrown here.
int run_app(ShellContext context, HostObserver* observer = nullptr, HostSettings settings = {});

}  // namespace tansy::gtk
