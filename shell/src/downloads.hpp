// Where a download the page starts lands: a safe name inside the download folder, never over an
// existing file.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tansy {

inline constexpr std::string_view kFallbackDownloadName = "download";

// The page's suggested name made safe to use as one file name: its last path component only,
// valid UTF-8 without control characters, no leading dots or spaces, at most
// kMaxDownloadNameBytes bytes (the extension kept), and kFallbackDownloadName when nothing is left.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;
std::string safe_download_name(std::string_view suggested);

// "Key.sav" with n = 2 gives "Key (2).sav", as browsers number a clash.
std::string numbered_name(std::string_view name, unsigned n);

// Why a folder could not take a download: the folder, and the system's reason.
struct FolderFailure {
    std::filesystem::path folder;
    std::error_code error;
    std::string detail = {};  // said instead of the error's own text when given
};

// The file reserved for a download, or (path empty) why none could be made.
struct Reservation {
    std::filesystem::path path;
    std::vector<FolderFailure> failures;  // each folder tried that failed, in order
};

// Creates an empty file for the download under the safe form of `suggested`, or the first free
// numbered form of it, and returns its path. Creating it exclusively reserves the name, so two
// downloads at once never share a file and an existing file is never replaced. The file goes in
// the first of `folders` that exists or can be made with its parents; a folder that exists but
// refuses the file ends the search there, since a download the user directed there must not turn
// up elsewhere unannounced.
Reservation reserve_download(std::span<const std::filesystem::path> folders,
                             std::string_view suggested);

// What one save (the files a page hands out together) tells the user when any of its files could
// not be written: which files, where, the system's reason and what to do about it.
class SaveReport {
  public:
    void add(std::string name);  // a file of the save, begun
    void saved(std::string_view name);
    void failed(std::string_view name, std::vector<FolderFailure> failures);
    bool has_failures() const;
    // One paragraph for the user; empty while nothing has failed.
    std::string message() const;

  private:
    struct File {
        std::string name;
        enum class State { writing, saved, failed } state = State::writing;
        std::vector<FolderFailure> failures;
    };
    std::vector<File> m_files;
};

}  // namespace tansy
