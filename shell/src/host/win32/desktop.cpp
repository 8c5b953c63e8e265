/*
 * Answers the host's questions to the desktop with direct Win32 and shell calls; the lambdas
 * capture and cache nothing, so a changed setting or monitor shows at the next call.
 */
#include "desktop.hpp"

#include "environment_options.hpp"

#include <shlobj.h>

namespace tansy::win32 {

Desktop system_desktop() {
    return {
        .local_app_data = [] { return known_folder(FOLDERID_LocalAppData); },
        .temporary_folder = []() -> std::optional<std::wstring> {
            wchar_t path[MAX_PATH + 1] = {};
            const DWORD length = GetTempPathW(MAX_PATH + 1, path);
            // On success the length leaves out the terminator, so at most MAX_PATH fits; a buffer
            // too small yields the larger size needed, with the path not written.
            if (length == 0 || length > MAX_PATH) return std::nullopt;
            return std::wstring(path, length);
        },
        .work_area =
            [](HWND window) {
                MONITORINFO monitor{};
                // The call fails unless the size is set first.
                monitor.cbSize = sizeof monitor;
                GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
                return monitor.rcWork;
            },
        .high_contrast =
            [] {
                HIGHCONTRASTW contrast{};
                contrast.cbSize = sizeof contrast;
                // A failed query counts as High Contrast being off.
                return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
                       (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
            },
        .open_folder_and_select =
            [](PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD_ARRAY items, DWORD flags) {
                return SHOpenFolderAndSelectItems(folder, count, items, flags);
            },
        .notifications = system_notifications(),
    };
}

}  // namespace tansy::win32
