// Why a file of a save failed, in the user's language: the system's errors and the engine's
// reasons for interrupting a download, each with the portable error nearest to it, from which the
// save report tells what to do.
#pragma once

#include "downloads.hpp"

#include <windows.h>

#include <WebView2.h>

#include <filesystem>
#include <string>

namespace tansy::win32 {

// The system's own words for `error` (a Win32 error or an HRESULT), in the user's language.
std::string system_words(DWORD error);

// `folder` could not take a file for the system's `error`.
FolderFailure system_failure(const std::filesystem::path& folder, DWORD error);

// The engine interrupted the download into `folder` for `reason`.
SaveFailure interruption_failure(const std::filesystem::path& folder,
                                 COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason);

}  // namespace tansy::win32
