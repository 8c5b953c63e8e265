// Why the web engine's environment or its web view could not be made, in words where the cause is
// known, and whether another try may help.
#pragma once

#include <windows.h>

#include <string>

namespace tansy::win32 {

// The message for `step` failing with `error` for the data folder `data_folder`: the step and the
// code, then the cause in the user's language where it is a known one.
std::string creation_failure(const char* step, HRESULT error, const std::wstring& data_folder);

// Whether making the web view again, from a new environment, may succeed after it failed with
// `error`. It may after a runtime update removed the version the old environment used; it cannot
// while another program runs the engine for the same data folder with other settings.
bool worth_another_try(HRESULT error);

}  // namespace tansy::win32
