// Test helper: a WebView2Loader.dll that finds a runtime which then cannot start, as a damaged
// runtime or an unusable data folder would, so that the program reaches a fatal path after its
// window is made.
#include <windows.h>

#include <cwchar>

// The SDK's interfaces are only passed through here; their pointers are all this needs of them.

// Both entry points as the SDK's loader exports them.
#define LOADER_EXPORT extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE

LOADER_EXPORT GetAvailableCoreWebView2BrowserVersionString(PCWSTR /*browser_folder*/,
                                                           LPWSTR* version) {
    static constexpr wchar_t kVersion[] = L"144.0.3719.77";
    *version = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kVersion));
    if (*version == nullptr) return E_OUTOFMEMORY;
    std::wmemcpy(*version, kVersion, sizeof kVersion / sizeof kVersion[0]);
    return S_OK;
}

LOADER_EXPORT CreateCoreWebView2EnvironmentWithOptions(PCWSTR /*browser_folder*/,
                                                       PCWSTR /*data_folder*/,
                                                       IUnknown* /*options*/,
                                                       IUnknown* /*completed*/) {
    return HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
}
