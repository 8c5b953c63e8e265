// A download being written: a file in the download folder that nobody sees under its final name
// until every byte of it is on disk. Plain POSIX (Linux) calls, no toolkit.
#pragma once

#include "downloads.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace tansy::gtk {

class PartialFile;

// A new partial file, or why no folder could take one.
struct PartialStart {
    std::unique_ptr<PartialFile> file;
    std::vector<FolderFailure> failures;  // each folder tried that failed, in order
};

// How the bytes are kept until the file is whole.
enum class PartialForm {
    // A file without a name (O_TMPFILE) where the file system makes them, else a hidden one.
    nameless_where_possible,
    // Always a hidden file named ".Key.sav.part", made exclusively.
    hidden_name,
};

class PartialFile {
  public:
    // Starts the file `name` (already a safe name) of `size` bytes in the first of `folders` that
    // exists or can be made with its parents; a folder that exists but refuses the file ends the
    // search there, since a download the user directed there must not turn up elsewhere
    // unannounced. The whole size is claimed at once, so a file that cannot fit fails before any
    // of it is written.
    static PartialStart start(std::span<const std::filesystem::path> folders, std::string_view name,
                              std::uint64_t size,
                              PartialForm form = PartialForm::nameless_where_possible);

    // Made by start() alone.
    class Opened {
        friend class PartialFile;
        Opened() = default;
    };
    PartialFile(Opened, std::filesystem::path folder, int folder_fd, int fd, std::string name,
                std::string partial, std::size_t name_limit);
    // Abandons the file unless it was published.
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Writes `bytes` at `offset`. Safe from any thread; fails once the file is published or
    // abandoned.
    std::error_code write_at(std::span<const std::byte> bytes, std::uint64_t offset);

    // Flushes the file to the disk and gives it its name: the one it was started with, or the
    // first free numbered form of it ("Key (1).sav"), never replacing a file (but see name_as on
    // file systems that cannot refuse). The path it landed at, or the system's reason, which is
    // std::errc::operation_not_supported when the folder's file system has no way to name it;
    // after a failure the file is still partial, to be abandoned.
    std::variant<std::filesystem::path, std::error_code> publish();

    // Drops what was written. Where a hidden partial file cannot be removed (its folder became
    // read-only), its path; otherwise empty.
    std::filesystem::path abandon();

    const std::filesystem::path& folder() const { return m_folder; }
    // The hidden name the bytes are written under, or empty for a nameless file.
    const std::string& partial_name() const { return m_partial; }

  private:
    enum class Naming { link, rename_no_replace, checked_rename };
    // Gives the file the name `candidate` in one way: 0, or the system's error (EEXIST when the
    // name is taken).
    int name_as(Naming way, const std::string& candidate);
    void close_descriptors();
    bool partial_is_ours() const;

    std::mutex m_mutex;  // a write in progress finishes before the file is published or dropped
    std::filesystem::path m_folder;
    int m_folder_fd = -1;
    int m_fd = -1;
    std::string m_name;
    std::string m_partial;  // empty for a nameless file
    std::size_t m_name_limit;
    std::uint64_t m_device = 0, m_inode = 0;
    bool m_done = false;  // published or abandoned
};

}  // namespace tansy::gtk
