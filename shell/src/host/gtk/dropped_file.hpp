// Looking at a file dropped on the window without ever waiting on it, before the web engine is
// given its path: only a regular file that can be read goes on. Plain POSIX (Linux) calls, no
// toolkit, so that it can run on any thread.
#pragma once

#include "drop_telling.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tansy::gtk {

// Nothing when `path` is a regular file, or one reached through symbolic links (a link to a save
// is as good as the save, as in the file chooser), that opens for reading; otherwise why not, with
// `name` as the user sees it. The kind is looked at before the file is opened, so that no folder,
// FIFO or device is ever opened; the file is opened without waiting (a FIFO put in its place
// meanwhile cannot block the open) and looked at once more through the descriptor, which must be
// the regular file looked at before.
std::optional<SkippedDrop> check_dropped_file(const std::filesystem::path& path, std::string name);

}  // namespace tansy::gtk
