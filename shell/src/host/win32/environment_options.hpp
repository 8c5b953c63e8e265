// The options the web engine's environment is made with.
#pragma once

#include "com.hpp"

#include <shlobj.h>

#include <optional>
#include <string>

namespace tansy::win32 {

struct EnvironmentSettings {
    std::wstring browser_arguments;
    std::wstring language;
    std::wstring target_version;  // the runtime version the SDK was made for
    bool browser_extensions = false;
};

// The options object the engine reads while it makes the environment. It only keeps what it is
// given, and takes whatever the engine puts into it.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions6> {
  public:
    explicit EnvironmentOptions(EnvironmentSettings settings) : m_settings(std::move(settings)) {}

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override;
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override;
    HRESULT STDMETHODCALLTYPE get_AreBrowserExtensionsEnabled(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE put_AreBrowserExtensionsEnabled(BOOL value) override;

  private:
    EnvironmentSettings m_settings;
    bool m_single_sign_on = false;
};

// The name of the user's default interface language, neutral names allowed ("ko", "en-US");
// empty when the system has none for it.
std::wstring user_interface_language();

// The path of one of the user's known folders; nothing when the system cannot name it.
std::optional<std::wstring> known_folder(REFKNOWNFOLDERID id);

// UTF-8 to UTF-16 and back; invalid input is replaced, never refused.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace tansy::win32
