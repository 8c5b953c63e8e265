// What the host asks the user's desktop about where things go and how they look: the folder for
// the web engine's data, the part of a monitor a window may cover, and whether the user chose High
// Contrast; and what it asks of the desktop for the user: saved files shown in Explorer, words
// told to screen readers. The program asks the system; a test gives answers a machine here cannot
// (no local application data folder, a small laptop's screen, High Contrast, which Wine does not
// have) and hears what the program asks of the desktop.
#pragma once

#include "announcements.hpp"

#include <windows.h>

#include <shtypes.h>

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
    // Opens Explorer on a folder with some of its items selected: SHOpenFolderAndSelectItems.
    std::function<HRESULT(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD_ARRAY items,
                          DWORD flags)>
        open_folder_and_select;
    // UI Automation's notifications, through which the bar tells screen readers what became of
    // a save; empty where the system has none.
    RaiseNotification notifications;
};

// The system's own answers.
Desktop system_desktop();

}  // namespace tansy::win32
