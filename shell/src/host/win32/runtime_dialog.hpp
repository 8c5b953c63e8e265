// The one message box the program shows: the WebView2 runtime is missing.
#pragma once

namespace tansy::win32 {

// Shows the error dialog with the runtime's download link and returns once the user has closed
// it. A click on the link opens it in the user's browser and leaves the dialog open.
void show_missing_runtime_dialog();

}  // namespace tansy::win32
