/*
 * Loads the WebView2 loader DLL by its path in the program's folder and finds two of its exports.
 * load makes a Loader only when both are there; that object owns the module, and its function
 * pointers are good only while the module stays loaded. Moving hands the module over, so that one
 * object frees it.
 */
#include "loader.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tansy::win32 {
namespace {

// The folder of the running program, so that a DLL of the same name elsewhere on the search
// path is never picked up in its place.
std::wstring program_folder() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), path.size());
        if (length == 0) return {};
        // A path that does not fit is cut and its length given as the full buffer size, so only a
        // smaller length means a whole path; otherwise the buffer doubles, from 260 to 520 and on.
        if (length < path.size()) {
            std::wstring text(path.data(), length);
            const auto slash = text.find_last_of(L"\\/");
            // The slash is kept so that a file name can follow directly: C:\app\tansyfold.exe
            // gives C:\app\.
            return slash == std::wstring::npos ? std::wstring{} : text.substr(0, slash + 1);
        }
        path.resize(path.size() * 2);
    }
}

template <typename Function>
Function find_function(HMODULE module, const char* name) {
    // GetProcAddress gives every export the one type FARPROC; the SDK declares the real one.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::optional<Loader> Loader::load(std::string& why) {
    const std::wstring path = program_folder() + L"WebView2Loader.dll";
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        // Read at once, before another call can replace it.
        const DWORD error = GetLastError();
        why = error == ERROR_MOD_NOT_FOUND
                  ? std::string(kFileName) + " is not in the program's folder"
                  : std::string(kFileName) + " in the program's folder cannot be loaded: error " +
                        std::to_string(error);
        return std::nullopt;
    }
    auto version_query =
        find_function<VersionQuery>(module, "GetAvailableCoreWebView2BrowserVersionString");
    auto environment_factory =
        find_function<EnvironmentFactory>(module, "CreateCoreWebView2EnvironmentWithOptions");
    if (version_query == nullptr || environment_factory == nullptr) {
        // No Loader owns the module yet, so it is let go by hand.
        FreeLibrary(module);
        why = std::string(kFileName) + " in the program's folder is not the WebView2 loader";
        return std::nullopt;
    }
    return Loader(module, version_query, environment_factory);
}

Loader::Loader(HMODULE module, VersionQuery version_query, EnvironmentFactory environment_factory)
    : m_module(module),
      m_version_query(version_query),
      m_environment_factory(environment_factory) {}

// The source is left with a null module, so its destructor frees nothing. load depends on this:
// its temporary is moved into the optional and then destroyed.
Loader::Loader(Loader&& other) noexcept
    : m_module(std::exchange(other.m_module, nullptr)),
      m_version_query(other.m_version_query),
      m_environment_factory(other.m_environment_factory) {}

Loader& Loader::operator=(Loader&& other) noexcept {
    // Without this test, assigning an object to itself would free the module it goes on using.
    if (this != &other) {
        if (m_module != nullptr) FreeLibrary(m_module);
        m_module = std::exchange(other.m_module, nullptr);
        m_version_query = other.m_version_query;
        m_environment_factory = other.m_environment_factory;
    }
    return *this;
}

Loader::~Loader() {
    if (m_module != nullptr) FreeLibrary(m_module);
}

std::optional<std::wstring> Loader::runtime_version() const {
    LPWSTR version = nullptr;
    // A null browser folder asks for the installed runtime. The returned text is the caller's to
    // free, so it is copied first.
    const HRESULT result = m_version_query(nullptr, &version);
    if (FAILED(result) || version == nullptr) return std::nullopt;
    std::wstring text(version);
    CoTaskMemFree(version);
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace tansy::win32
