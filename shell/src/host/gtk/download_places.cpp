/*
 * Cleans up a suggested file name and lists the folders to try for a download, using GLib's
 * Unicode and user directory functions.
 */
#include "download_places.hpp"

#include "downloads.hpp"
#include "gobject.hpp"
#include "text.hpp"

#include <glib.h>

namespace tansy::gtk {

std::string download_name(std::string_view suggested) {
    const GCharPtr composed(
        g_utf8_normalize(utf8_lossy(std::string(suggested)).c_str(), -1, G_NORMALIZE_NFC));
    // Normalising yields null for text it cannot take, which becomes an empty suggestion.
    return safe_download_name(composed ? composed.get() : "");
}

std::vector<std::filesystem::path> download_folders() {
    std::vector<std::filesystem::path> folders;
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (folder && *folder) folders.emplace_back(folder);
    const std::filesystem::path home = g_get_home_dir();
    if (folders.empty() || folders.front() != home) folders.push_back(home);
    return folders;
}

}  // namespace tansy::gtk
