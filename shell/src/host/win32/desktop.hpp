// What the host asks the user's desktop about where things go: the folder for the web engine's
// data, and the part of a monitor a window may cover. The program asks the system; a test gives
// answers a machine here cannot (no local application data folder, a small laptop's screen).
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
};

// The system's own answers.
Desktop system_desktop();

}  // namespace tansy::win32
