#include "partial_file.hpp"

#include "download_failures.hpp"
#include "environment_options.hpp"
#include "windows_names.hpp"

#include <algorithm>

namespace tansy::win32 {
namespace {

// What the engine adds to the name it writes under until the file is whole; the whole path, that
// name included, must stay within the system's path limit.
constexpr std::size_t kEngineSuffix = 16;
// Fewer bytes than this for a name, and the folder's path is too long to save anything in.
constexpr std::size_t kShortestLimit = 24;
constexpr int kTries = 10000;
// What the engine writes the file under until it is whole, beside the path it was given.
constexpr wchar_t kEngineIntermediate[] = L".crdownload";
// A virus scanner looks at a new file as soon as it appears and holds it meanwhile.
constexpr int kBusyTries = 20;
constexpr DWORD kBusyWaitMs = 100;

bool busy(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

bool taken(DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

std::wstring joined(const std::filesystem::path& folder, const std::wstring& name) {
    return (folder / name).native();
}

bool is_gone(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Removes `path`, waiting a while for a virus scanner (or an engine whose process is just ending)
// that holds it. ERROR_SUCCESS when it is gone.
DWORD remove_file(const std::wstring& path) {
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < kBusyTries; ++attempt) {
        if (attempt > 0) Sleep(kBusyWaitMs);
        if (DeleteFileW(path.c_str())) return ERROR_SUCCESS;
        error = GetLastError();
        if (is_gone(error)) return ERROR_SUCCESS;
        if (!busy(error)) break;
    }
    return error;
}

// Writes the file's bytes through to the disk, as the engine left them in the system's cache.
DWORD flush(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    const DWORD error = FlushFileBuffers(file) ? ERROR_SUCCESS : GetLastError();
    CloseHandle(file);
    return error;
}

}  // namespace

std::variant<std::unique_ptr<PartialFile>, FolderFailure> PartialFile::reserve(
    const std::filesystem::path& folder, std::string_view name) {
    // Names are cut in bytes of UTF-8, never fewer than the UTF-16 units Windows counts.
    const std::size_t used = folder.native().size() + 1 + kEngineSuffix;
    const std::size_t limit =
        std::min(kMaxDownloadNameBytes, used < MAX_PATH - 1 ? MAX_PATH - 1 - used : 0);
    if (limit < kShortestLimit) return system_failure(folder, ERROR_FILENAME_EXCED_RANGE);
    for (int n = 0; n < kTries; ++n) {
        const std::wstring partial = widen(
            partial_name(windows_numbered_name(name, static_cast<unsigned>(n), limit), limit));
        // Hidden, as its name says it is: Explorer shows the user no half-made file.
        HANDLE file = CreateFileW(joined(folder, partial).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            // Closed at once: the engine puts its file in its place.
            CloseHandle(file);
            return std::make_unique<PartialFile>(folder, partial, std::string(name), limit);
        }
        const DWORD error = GetLastError();
        if (!taken(error)) return system_failure(folder, error);
    }
    return system_failure(folder, ERROR_FILE_EXISTS);
}

PartialFile::PartialFile(std::filesystem::path folder, std::wstring partial, std::string name,
                         std::size_t name_limit)
    : m_folder(std::move(folder)),
      m_partial(std::move(partial)),
      m_name(std::move(name)),
      m_name_limit(name_limit) {}

PartialFile::~PartialFile() {
    abandon();
}

bool PartialFile::is_path(const std::filesystem::path& other) const {
    const std::wstring own = path().native();
    const std::wstring& given = other.native();
    return CompareStringOrdinal(own.c_str(), static_cast<int>(own.size()), given.c_str(),
                                static_cast<int>(given.size()), TRUE) == CSTR_EQUAL;
}

DWORD PartialFile::take(const std::filesystem::path& written) {
    if (m_done) return ERROR_INVALID_HANDLE;
    // The reservation is this file's own, made for it: replacing it replaces nothing of anyone's.
    const std::wstring target = joined(m_folder, m_partial);
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < kBusyTries; ++attempt) {
        if (attempt > 0) Sleep(kBusyWaitMs);
        if (MoveFileExW(
                written.c_str(), target.c_str(),
                MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
            return ERROR_SUCCESS;
        }
        error = GetLastError();
        if (!busy(error)) break;
    }
    return error;
}

std::variant<std::filesystem::path, DWORD> PartialFile::publish() {
    if (m_done) return static_cast<DWORD>(ERROR_INVALID_HANDLE);
    const std::wstring source = joined(m_folder, m_partial);
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < kBusyTries; ++attempt) {
        if (attempt > 0) Sleep(kBusyWaitMs);
        error = flush(source);
        if (!busy(error)) break;
    }
    if (error != ERROR_SUCCESS) return error;
    int busy_tries = 0;
    for (int n = 0; n < kTries;) {
        const std::wstring candidate =
            widen(windows_numbered_name(m_name, static_cast<unsigned>(n), m_name_limit));
        // Without MOVEFILE_REPLACE_EXISTING a name that is taken is never replaced.
        const std::wstring landed = joined(m_folder, candidate);
        if (MoveFileExW(source.c_str(), landed.c_str(), MOVEFILE_WRITE_THROUGH)) {
            m_done = true;
            // An engine that wrote into the reservation itself (rather than putting its own file
            // in its place) left it hidden; the saved file is for the user to see.
            const DWORD attributes = GetFileAttributesW(landed.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN)) {
                SetFileAttributesW(landed.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN});
            }
            return m_folder / candidate;
        }
        error = GetLastError();
        if (taken(error)) {
            ++n;
            continue;
        }
        if (!busy(error) || ++busy_tries >= kBusyTries) return error;
        Sleep(kBusyWaitMs);
    }
    return static_cast<DWORD>(ERROR_FILE_EXISTS);
}

std::filesystem::path PartialFile::abandon() {
    if (m_done) return {};
    m_done = true;
    const std::wstring path = joined(m_folder, m_partial);
    // The engine leaves what it had begun when its browser process ends under the download.
    const std::wstring intermediate = path + kEngineIntermediate;
    const bool reservation_gone = remove_file(path) == ERROR_SUCCESS;
    const bool intermediate_gone = remove_file(intermediate) == ERROR_SUCCESS;
    if (!reservation_gone) return std::filesystem::path(path);
    if (!intermediate_gone) return std::filesystem::path(intermediate);
    return {};
}

}  // namespace tansy::win32
