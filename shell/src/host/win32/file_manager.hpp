// Shows saved files in Explorer, each selected in its folder, a window for each folder, through
// the desktop's SHOpenFolderAndSelectItems.
#pragma once

#include "desktop.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tansy::win32 {

struct FolderNotShown {
    std::filesystem::path folder;
    std::string reason;  // in the system's words
};

// The first folder that could not be shown, with the reason; nothing when every one was.
std::optional<FolderNotShown> show_in_folder(const Desktop& desktop,
                                             const std::vector<std::filesystem::path>& files);

}  // namespace tansy::win32
