// A Downloads folder of a test's own, and what the saves tests look for in it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tansy::win32::testing {

// A fresh folder where the user's Downloads known folder points while it lives; the known folder
// points where it did before afterwards. Nothing of a test reaches the prefix's own Downloads
// folder, which Wine links to the home folder.
class DownloadsFolder {
  public:
    DownloadsFolder();
    ~DownloadsFolder();
    DownloadsFolder(const DownloadsFolder&) = delete;
    DownloadsFolder& operator=(const DownloadsFolder&) = delete;

    const std::wstring& path() const { return m_path; }
    std::string text() const;

    // Every file in it, by name, with its bytes.
    std::map<std::string, std::string> files() const;
    void put(const std::wstring& name, const std::string& bytes) const;
    // Takes the folder away, with the files the tests put there, and nothing else: never through
    // a link, never into a folder within.
    void remove() const;

  private:
    std::wstring m_path;
    wchar_t m_previous[1024] = {};
    DWORD m_previous_size = 0;
    DWORD m_previous_type = REG_EXPAND_SZ;
    bool m_had_previous = false;
};

// Bytes that differ from their neighbours', so that a file mixed up with another shows.
std::string bytes_of(std::size_t size, int seed);

// The folder holds these files, with these bytes, and nothing else.
void expect_files(const DownloadsFolder& folder,
                  const std::map<std::string, std::string>& expected);

// Every one of `names` is in the folder; a file has its name only once it is whole.
bool landed(const DownloadsFolder& folder, const std::vector<std::string>& names);

}  // namespace tansy::win32::testing
