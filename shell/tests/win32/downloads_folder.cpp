/*
 * Gives a test a Downloads folder of its own by changing the current user's registry value for
 * that known folder. The constructor makes a directory under the temporary path, keeps the old
 * value and writes the new one; the destructor puts the old value back, or deletes the value if
 * there was none, and then removes the directory. The free functions compare what lies in the
 * folder with what a test expects.
 */
#include "downloads_folder.hpp"

#include "engine_downloads.hpp"
#include "environment_options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tansy::win32::testing {
namespace {

constexpr wchar_t kShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr wchar_t kDownloadsValue[] = L"{374DE290-123F-4565-9164-39C4925E467B}";

// The registry counts bytes and wants the closing null included: a path of 10 characters is passed
// as 22 bytes. A failure is not reported here; the constructor finds it by asking for the folder
// afterwards.
void point_at(const std::wstring& path) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, kDownloadsValue, REG_EXPAND_SZ, path.c_str(),
                    static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

DownloadsFolder::DownloadsFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    m_path = std::wstring(temp) + L"tansy-downloads-" + std::to_wstring(GetTickCount64());
    std::filesystem::create_directories(m_path);
    // Goes in as the buffer's size in bytes and comes back as the size of the value read.
    // RRF_NOEXPAND keeps variables such as %USERPROFILE% as they are written, so that the restored
    // value is the stored one and not its expansion.
    DWORD size = sizeof m_previous;
    m_had_previous =
        RegGetValueW(HKEY_CURRENT_USER, kShellFolders, kDownloadsValue, RRF_RT_ANY | RRF_NOEXPAND,
                     &m_previous_type, m_previous, &size) == ERROR_SUCCESS;
    m_previous_size = size;
    point_at(m_path);
    // Asks through the program's own lookup, so a test goes no further unless the code under test
    // really sees the new folder.
    if (downloads_folder() != m_path) throw std::runtime_error("the Downloads folder stays");
}

DownloadsFolder::~DownloadsFolder() {
    if (m_had_previous) {
        RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, kDownloadsValue, m_previous_type,
                        m_previous, m_previous_size);
    } else {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kShellFolders, kDownloadsValue);
    }
    remove();
}

std::string DownloadsFolder::text() const {
    return narrow(m_path);
}

std::map<std::string, std::string> DownloadsFolder::files() const {
    std::map<std::string, std::string> found;
    std::error_code error;
    // With the error code given, a folder that is missing yields an empty range instead of an
    // exception, so the result is an empty map.
    for (const auto& entry : std::filesystem::directory_iterator(m_path, error)) {
        std::ifstream file(entry.path(), std::ios::binary);
        found[narrow(entry.path().filename().native())] = {std::istreambuf_iterator<char>(file),
                                                           std::istreambuf_iterator<char>()};
    }
    return found;
}

void DownloadsFolder::put(const std::wstring& name, const std::string& bytes) const {
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // when put returns.
    std::ofstream(std::filesystem::path(m_path) / name, std::ios::binary) << bytes;
}

void DownloadsFolder::remove() const {
    const DWORD attributes = GetFileAttributesW(m_path.c_str());
    // Already gone, for example because a test removed the folder before the destructor does so
    // again.
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    // Something other than a plain directory stands at the path. Returning here keeps the listing
    // below from following a link into its target.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        DeleteFileW(m_path.c_str());
        return;
    }
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((m_path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            // Passes over links and directories, "." and ".." included. A subfolder thus stays,
            // and RemoveDirectoryW then fails and leaves the folder, since it removes empty
            // directories only.
            if (!(found.dwFileAttributes &
                  (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
                DeleteFileW((m_path + L"\\" + found.cFileName).c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(m_path.c_str());
}

std::string bytes_of(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    unsigned x = static_cast<unsigned>(seed);
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps at 32 bits, so a seed gives the same bytes on each run. The
        // top byte is taken because the low bits of such a sequence repeat after a few steps. Seed
        // 0 starts with x = 12345, whose top byte is 0, and then x = 3554416254, which gives 0xD3.
        x = x * 1103515245u + 12345u;
        byte = static_cast<char>(x >> 24);
    }
    return bytes;
}

void expect_files(const DownloadsFolder& folder,
                  const std::map<std::string, std::string>& expected) {
    const std::map<std::string, std::string> found = folder.files();
    std::vector<std::string> found_names;
    std::vector<std::string> expected_names;
    for (const auto& [name, bytes] : found) found_names.push_back(name);
    for (const auto& [name, bytes] : expected) expected_names.push_back(name);
    // Names are compared by themselves, so a missing or extra file shows as a short list. Both
    // lists come out of sorted maps, so their order agrees.
    EXPECT_EQ(found_names, expected_names);
    for (const auto& [name, bytes] : expected) {
        if (found.contains(name)) {
            // Compares inside EXPECT_TRUE so that a difference does not print both files in full.
            EXPECT_TRUE(found.at(name) == bytes) << name << "'s bytes";
        }
    }
}

bool landed(const DownloadsFolder& folder, const std::vector<std::string>& names) {
    const std::map<std::string, std::string> found = folder.files();
    // Files beyond the named ones do not matter, unlike in expect_files.
    return std::ranges::all_of(names,
                               [&](const std::string& name) { return found.contains(name); });
}

}  // namespace tansy::win32::testing
