// Where the page's downloads go and under which name, as Windows knows the user's folders.
#pragma once

#include "downloads.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tansy::win32 {

// The page's suggested name made safe (see safe_download_name), in Unicode's composed form, as
// Windows takes it for a file (see windows_file_name).
std::string download_name(std::string_view suggested);

struct DownloadFolder {
    std::filesystem::path path;
    std::optional<FolderFailure> failure;  // why it cannot take a file, when it cannot
};

// The user's Downloads folder (the known folder, wherever the user moved it), made when missing.
// It may block for as long as a network share that went away takes to answer.
DownloadFolder download_folder();

}  // namespace tansy::win32
