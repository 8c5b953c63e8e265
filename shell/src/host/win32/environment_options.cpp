/*
 * Answers the engine's questions while it makes its environment: the texts and the extensions flag
 * come from the settings given at construction, the single sign-on flag from a member that starts
 * false. A put replaces what the matching get hands out later. The free functions keep no state:
 * they ask Windows for the interface language and folder paths, and convert between UTF-8 and
 * UTF-16.
 */
#include "environment_options.hpp"

#include <shlobj.h>

namespace tansy::win32 {

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) {
    return co_task_copy(m_settings.browser_arguments, value);
}

HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value) {
    // A null pointer counts as empty text, since a std::wstring cannot be assigned from null.
    m_settings.browser_arguments = value ? value : L"";
    return S_OK;
}

HRESULT EnvironmentOptions::get_Language(LPWSTR* value) {
    return co_task_copy(m_settings.language, value);
}

HRESULT EnvironmentOptions::put_Language(LPCWSTR value) {
    m_settings.language = value ? value : L"";
    return S_OK;
}

HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value) {
    return co_task_copy(m_settings.target_version, value);
}

HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR value) {
    m_settings.target_version = value ? value : L"";
    return S_OK;
}

HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) {
    if (!allow) return E_POINTER;
    *allow = m_single_sign_on ? TRUE : FALSE;
    return S_OK;
}

HRESULT EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) {
    // A BOOL is an int, so 2 also means yes; it is kept as true and read back as TRUE, which is 1.
    m_single_sign_on = allow != FALSE;
    return S_OK;
}

HRESULT EnvironmentOptions::get_AreBrowserExtensionsEnabled(BOOL* value) {
    if (!value) return E_POINTER;
    *value = m_settings.browser_extensions ? TRUE : FALSE;
    return S_OK;
}

HRESULT EnvironmentOptions::put_AreBrowserExtensionsEnabled(BOOL value) {
    m_settings.browser_extensions = value != FALSE;
    return S_OK;
}

std::wstring user_interface_language() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const int length = LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), name,
                                        LOCALE_NAME_MAX_LENGTH, LOCALE_ALLOW_NEUTRAL_NAMES);
    // The length counts the closing null: "en-US" gives 6, and 5 characters are kept. A failure
    // gives 0 and so an empty name.
    return length > 1 ? std::wstring(name, static_cast<std::size_t>(length - 1)) : std::wstring();
}

std::optional<std::wstring> known_folder(REFKNOWNFOLDERID id) {
    CoTaskString path;
    // Without KF_FLAG_DONT_VERIFY a folder that does not exist is a failure too, and the caller
    // gets nothing for it.
    if (FAILED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, path.put()))) {
        return std::nullopt;
    }
    return std::wstring(path.view());
}

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // This call only measures. As the size is passed in, no closing null is counted: the two bytes
    // of "é" give a length of 1.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, result.data(), length);
    return result;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), length, nullptr, nullptr);
    return result;
}

}  // namespace tansy::win32
