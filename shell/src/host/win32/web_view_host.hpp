// The Windows host: the main window with one WebView2 web view that fills it. This part makes the
// web view, with its data folder and settings, and runs the message loop; page_requests serves the
// page, bridge carries the page's commands, view_events answers the window's and the engine's
// events.
#pragma once

#include "context.hpp"
#include "desktop.hpp"
#include "save_telling.hpp"

#include <windows.h>

#include <WebView2.h>

#include <chrono>
#include <functional>
#include <string>

namespace tansy::win32 {

// The one way the host reaches the engine: in the program the SDK loader's
// CreateCoreWebView2EnvironmentWithOptions, in the tests a recording double.
using CreateEnvironment = std::function<HRESULT(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed)>;

struct Engine {
    // Shows the missing-runtime dialog and throws SetupError when the runtime cannot be found.
    // Asked before the main window is made, so that the dialog is the only window the user sees.
    std::function<void()> require_runtime;
    CreateEnvironment create_environment;
    // The runtime version the SDK was made for, which the loader needs to pick a runtime.
    std::wstring target_version;
};

// Lets a test watch the host from inside; the program installs none. Calls come on the window's
// thread and are guarded like every other callback: a fault thrown here ends the program.
class HostObserver {
  public:
    virtual ~HostObserver() = default;
    // The web view is made, shown and has every handler (the last step of its creation), at start
    // and each time it is made again after the engine's browser process ended.
    virtual void on_web_view_ready(HWND /*main_window*/, HWND /*view_window*/) {}
};

// What a test may set otherwise than the program has it.
struct HostSettings {
    // How long closing the window, or a quit message, waits for the engine to stop the saves that
    // run and for what they reserved on the disk to go: a save that cannot end within it is left
    // to the engine.
    std::chrono::milliseconds save_grace{5000};
    // A file of a save that gets no byte nearer its end for this long is given up.
    std::chrono::milliseconds save_stall{kSaveStallAfter};
    // The word of where a save's files are goes after this.
    std::chrono::milliseconds save_end_shown_for{kSaveEndShownFor};
};

// Makes the main window, at the loop's first turn its web view, and runs the message loop until
// the window is gone or a quit message arrives, then returns 0. `show_command` is how the program
// was asked to show its window (a shortcut set to start minimized, say); `desktop` says where the
// window and the engine's data may go; `settings` how long a save may take. Throws SetupError
// when the window or its web view cannot be made at start; a fault raised inside any callback is
// held until the loop has returned and rethrown here.
int run_web_view_host(ShellContext context, const Engine& engine, HostObserver* observer = nullptr,
                      int show_command = SW_SHOWNORMAL, const Desktop& desktop = system_desktop(),
                      const HostSettings& settings = {});

}  // namespace tansy::win32
