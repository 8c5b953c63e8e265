// The names a download lands under, and what the user is told about the files of a save.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tansy {

inline constexpr std::string_view kFallbackDownloadName = "download";
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

// The page's suggested name made safe to use as one file name: its last path component only,
// valid UTF-8 without control characters and without the characters that show as nothing or as a
// blank and so can disguise a name (every default-ignorable code point: direction overrides and
// marks, zero-width spaces and joiners, soft hyphens, variation selectors, tags, Hangul fillers;
// and the blank-looking ones, such as the braille blank), every other space an ASCII space, no
// leading dots or spaces and no trailing spaces, at most kMaxDownloadNameBytes bytes with its
// extension kept, and kFallbackDownloadName when nothing is left. Where the system can, the caller
// puts the name in Unicode's composed form (NFC) first, so that a name looks and compares the same
// everywhere.
std::string safe_download_name(std::string_view suggested);

// `name` in at most `limit` bytes: cut inside its stem, never inside a character, the extension
// kept where it fits, with no space left at the end of what was cut.
std::string fit_name(std::string_view name, std::size_t limit);

// The name tried for the n-th clash, in at most `limit` bytes: "Key.sav" with n = 2 gives
// "Key (2).sav", as browsers number a clash, and n = 0 the name itself.
std::string numbered_name(std::string_view name, unsigned n,
                          std::size_t limit = kMaxDownloadNameBytes);

// The hidden name a download is written under until it is whole: ".Key.sav.part", in at most
// `limit` bytes.
std::string partial_name(std::string_view name, std::size_t limit = kMaxDownloadNameBytes);

// The hidden name tried for the n-th clash of hidden names: ".Key (2).sav.part", in at most
// `limit` bytes. The number is kept whatever the limit cuts from the name, so that every n gives
// another name.
std::string numbered_partial_name(std::string_view name, unsigned n,
                                  std::size_t limit = kMaxDownloadNameBytes);

// Why a folder could not take a download: the folder, and the system's reason. An error of
// std::errc::operation_not_supported means that the folder's file system has no way at all to
// give a finished file its name, and is told so.
struct FolderFailure {
    std::filesystem::path folder;
    std::error_code error;
    std::string detail = {};  // in the engine's or the system's words  // said instead of the
                              // error's own text when given
};

// Why a file of a save was not saved.
struct SaveFailure {
    enum class Cause {
        folder,        // no folder could take it: see `folders`
        page,          // the page could not hand its bytes over: see `detail`, when it said why
        page_bytes,    // the page handed over a size or bytes that do not fit the file
        page_left,     // the page was reloaded or left before the file was whole
        page_stopped,  // the engine's process for the page ended before the file was whole
        page_silent,   // the page sent nothing for `silent_for` while the file was not whole
    };
    Cause cause = Cause::folder;
    std::vector<FolderFailure> folders = {};  // each folder tried, in order
    std::string detail = {};                  // in the engine's or the system's words
    // A partial copy that could not be removed (the folder became read-only, say); empty when
    // nothing was left behind.
    std::filesystem::path remains = {};
    std::chrono::seconds silent_for = {};  // for page_silent
};

// What one save (the files a page hands out together) tells the user: while it runs, which files
// it writes and how far it is; once it has ended, which files failed, where, why and what to do
// about it, and where every other file landed when that is not the name the page asked for.
// Files are followed by their ids, so two saves of the same names never mix.
class SaveReport {
  public:
    using FileId = std::uint64_t;

    // A file of the save, begun under the safe `name` the page asked for, `size` bytes long.
    void add(FileId id, std::string name, std::uint64_t size);
    void sized(FileId id, std::uint64_t size);   // its size, when it was not known at first
    void wrote(FileId id, std::uint64_t bytes);  // so many more bytes of it are written
    void saved(FileId id, const std::filesystem::path& landed);
    void failed(FileId id, SaveFailure failure);

    bool contains(FileId id) const;
    bool running() const;  // some file is still being written
    bool has_failures() const;
    bool renamed() const;  // some file landed under another name than the page asked
    // The share of the save's bytes written, from 0 to 1.
    double fraction() const;

    // Where each file that was saved landed, in the order the files were added.
    std::vector<std::filesystem::path> landed() const;

    // While it runs: which files are being saved.
    std::string progress_message() const;
    // Once it has ended: the whole story, in the user's language; empty while it runs. A save
    // that kept every name says at a glance which folder holds the files, with the folder's whole
    // path on a line of its own; one that landed a file under another name says, a line for each
    // file, what to copy into the game's folder under which name.
    std::string message() const;

  private:
    struct File {
        FileId id = 0;
        std::string name;
        std::uint64_t size = 0;
        std::uint64_t written = 0;
        enum class State { writing, saved, failed } state = State::writing;
        std::filesystem::path landed;
        SaveFailure failure;
    };
    File* find(FileId id);
    const File* find(FileId id) const;
    // The message of a save whose every file kept its name.
    std::string where_saved() const;

    std::vector<File> m_files;
};

// Items joined into one phrase in the user's language: "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items);

}  // namespace tansy
