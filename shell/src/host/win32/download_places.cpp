#include "download_places.hpp"

#include "download_failures.hpp"
#include "environment_options.hpp"
#include "text.hpp"
#include "translation.hpp"
#include "windows_names.hpp"

#include <shlobj.h>

namespace tansy::win32 {
namespace {

// `text` in Unicode's composed form; as it is where the system cannot compose it.
std::wstring composed(const std::wstring& text) {
    if (text.empty()) return text;
    int size =
        NormalizeString(NormalizationC, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    // The first answer is an estimate: the system asks again, with its better one, when short.
    for (int tries = 0; size > 0 && tries < 3; ++tries) {
        std::wstring result(static_cast<std::size_t>(size), L'\0');
        const int written = NormalizeString(NormalizationC, text.c_str(),
                                            static_cast<int>(text.size()), result.data(), size);
        if (written > 0) {
            result.resize(static_cast<std::size_t>(written));
            return result;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        size = -written;
    }
    return text;
}

// The shell's calls on a thread of their own want COM there; the window's thread has its own.
class ThreadCom {
  public:
    ThreadCom() : m_entered(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~ThreadCom() {
        if (m_entered) CoUninitialize();
    }
    ThreadCom(const ThreadCom&) = delete;
    ThreadCom& operator=(const ThreadCom&) = delete;

  private:
    bool m_entered;
};

bool is_folder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string download_name(std::string_view suggested) {
    const std::wstring name = composed(widen(utf8_lossy(std::string(suggested))));
    return windows_file_name(safe_download_name(narrow(name)));
}

DownloadFolder download_folder() {
    const ThreadCom com;
    // Where the user keeps it, made by the program when missing. The shell's own way of making it
    // (KF_FLAG_CREATE) is not taken: under Wine it puts a link to the home folder in its place.
    CoTaskString named;
    const HRESULT result =
        SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DONT_VERIFY, nullptr, named.put());
    if (FAILED(result) || named.view().empty()) {
        const std::filesystem::path unnamed(widen(tr("your Downloads folder")));
        const DWORD error = HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result)
                                                                       : static_cast<DWORD>(result);
        return {.path = {},
                .failure = system_failure(unnamed, FAILED(result) ? error : ERROR_PATH_NOT_FOUND)};
    }
    const std::wstring path(named.view());
    if (is_folder(path)) return {.path = std::filesystem::path(path), .failure = {}};
    const int created = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    if (is_folder(path)) return {.path = std::filesystem::path(path), .failure = {}};
    // Something other than a folder holds its name.
    const DWORD error =
        created == ERROR_SUCCESS || created == ERROR_ALREADY_EXISTS || created == ERROR_FILE_EXISTS
            ? ERROR_DIRECTORY
            : static_cast<DWORD>(created);
    return {.path = std::filesystem::path(path),
            .failure = system_failure(std::filesystem::path(path), error)};
}

}  // namespace tansy::win32
