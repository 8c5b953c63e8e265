// What the host asks the user's desktop about where things go and how they look: the folder for
// the web engine's data, the part of a monitor a window may cover, and whether the user chose High
// Contrast. The program asks the system; a test gives answers a machine here cannot (no local
// application data folder, a small laptop's screen, High Contrast, which Wine does not have).
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace tansy::win32 {

struct Desktop {
    // The user's local application data folder; nothing when the system cannot name it.
    std::function<std::optional<std::wstring>()> local_app_data;
    // The user's temporary folder; nothing when the system cannot name it.
    std::function<std::optional<std::wstring>()> temporary_folder;
    // The work area (the monitor less its task bars) of the monitor nearest `window`, in device
    // pixels.
    std::function<RECT(HWND window)> work_area;
    // Whether High Contrast is on: what the program draws itself is then in the system's colours.
    std::function<bool()> high_contrast;
};

// The system's own answers.
Desktop system_desktop();

}  // namespace tansy::win32
