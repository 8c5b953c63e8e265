// A download the engine writes: a hidden name made exclusively in the download folder for the
// engine to put the finished file under, which takes the file's own name only once the engine is
// done, never replacing a file. Plain Win32 calls, safe on any thread, one call at a time.
#pragma once

#include "downloads.hpp"

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace tansy::win32 {

class PartialFile {
  public:
    // Reserves ".Key.sav.part" (or a numbered form of it), hidden, in `folder` for the file
    // `name`, a name already fit for Windows; or why the folder cannot take it.
    static std::variant<std::unique_ptr<PartialFile>, FolderFailure> reserve(
        const std::filesystem::path& folder, std::string_view name);

    PartialFile(std::filesystem::path folder, std::wstring partial, std::string name,
                std::size_t name_limit);
    // Removes what is left unless published.
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Where the engine is to put the finished file, replacing the reservation.
    std::filesystem::path path() const { return m_folder / m_partial; }
    const std::filesystem::path& folder() const { return m_folder; }
    // Whether `other` names the reservation, as Windows compares paths.
    bool is_path(const std::filesystem::path& other) const;

    // The finished file the engine wrote at `written`, another path than the reservation's, takes
    // the reservation's place (from another volume too), so that it is published from there: it
    // is never under a name of its own before it is whole. ERROR_SUCCESS, or the system's error.
    DWORD take(const std::filesystem::path& written);

    // Flushes the finished file to the disk and gives it its name: the one it was reserved for or
    // the first free numbered form of it ("Key (1).sav"), never replacing a file. A file that a
    // virus scanner holds for a moment is tried again for a while. The path it landed at, or the
    // system's error; after a failure the file is still partial, to be abandoned.
    std::variant<std::filesystem::path, DWORD> publish();

    // Removes the partial file, and what the engine had begun to write beside it. Where something
    // cannot be removed, its path; otherwise empty.
    std::filesystem::path abandon();

  private:
    std::filesystem::path m_folder;
    std::wstring m_partial;
    std::string m_name;
    std::size_t m_name_limit;
    bool m_done = false;  // published or abandoned
};

}  // namespace tansy::win32
