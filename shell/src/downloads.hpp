// Where a download the page starts lands: a safe name inside the download folder, never over an
// existing file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tansy {

inline constexpr std::string_view kFallbackDownloadName = "download";

// The page's suggested name made safe to use as one file name: its last path component only,
// valid UTF-8 without control characters, no leading dots or spaces, at most
// kMaxDownloadNameBytes bytes (the extension kept), and kFallbackDownloadName when nothing is left.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;
std::string safe_download_name(std::string_view suggested);

// "Key.sav" with n = 2 gives "Key (2).sav", as browsers number a clash.
std::string numbered_name(std::string_view name, unsigned n);

// Creates an empty file for the download in `folder` (made with its parents when missing) under
// the safe form of `suggested`, or the first free numbered form of it, and returns its path.
// Creating it exclusively reserves the name, so two downloads at once never share a file and an
// existing file is never replaced. Nothing when the folder cannot be made or written.
std::optional<std::filesystem::path> reserve_download(const std::filesystem::path& folder,
                                                      std::string_view suggested);

}  // namespace tansy
