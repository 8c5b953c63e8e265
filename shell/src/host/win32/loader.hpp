// The WebView2 SDK's loader DLL, loaded at run time so that a machine without it still starts and
// reaches the missing-runtime dialog instead of failing in the system's loader.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <optional>
#include <string>

namespace tansy::win32 {

class Loader {
  public:
    using VersionQuery = decltype(&::GetAvailableCoreWebView2BrowserVersionString);
    using EnvironmentFactory = decltype(&::CreateCoreWebView2EnvironmentWithOptions);

    // The loader's file name, which the program looks for beside itself.
    static constexpr const char* kFileName = "WebView2Loader.dll";

    // Loads WebView2Loader.dll from the program's own folder. Empty when the DLL cannot be loaded
    // or lacks one of the two functions, with the reason, naming the DLL, in `why`.
    static std::optional<Loader> load(std::string& why);

    Loader(Loader&& other) noexcept;
    Loader& operator=(Loader&& other) noexcept;
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;
    ~Loader();

    // The installed runtime's version, or empty when no runtime is available to this user.
    std::optional<std::wstring> runtime_version() const;

    VersionQuery version_query() const { return m_version_query; }
    EnvironmentFactory environment_factory() const { return m_environment_factory; }

  private:
    Loader(HMODULE module, VersionQuery version_query, EnvironmentFactory environment_factory);

    HMODULE m_module;
    VersionQuery m_version_query;
    EnvironmentFactory m_environment_factory;
};

}  // namespace tansy::win32
