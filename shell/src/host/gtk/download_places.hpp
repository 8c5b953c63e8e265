// Where the user's downloads go and under which name, as GLib knows the user's folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tansy::gtk {

// The page's suggested name made safe (see safe_download_name), in Unicode's composed form.
std::string download_name(std::string_view suggested);

// The user's download folder, then the home folder should that be missing and impossible to make.
std::vector<std::filesystem::path> download_folders();

}  // namespace tansy::gtk
