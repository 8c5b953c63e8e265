// The Windows host: a Win32 window with one WebView2 web view.
#pragma once

#include "context.hpp"

namespace tansy::win32 {

// Builds the application from the context and runs its message loop until the main window is
// gone, then returns 0. Throws SetupError when the web view cannot be made; on a machine without
// the WebView2 runtime, or without the loader beside the program, the user first sees a dialog
// that says so (and the error is a ShownSetupError).
int run_app(ShellContext context);

}  // namespace tansy::win32
