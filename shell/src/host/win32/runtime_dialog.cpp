/*
 * Tells the user through a modal task dialog that the WebView2 runtime is missing, and passes a
 * click on its link to the shell.
 */
#include "runtime_dialog.hpp"

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

namespace tansy::win32 {
namespace {

constexpr const wchar_t* kText =
    L"Could not find the WebView2 Runtime.\n\n"
    L"Make sure it is installed or download it from "
    L"<A href=\"https://developer.microsoft.com/en-us/microsoft-edge/webview2/\">"
    L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/</A>\n\n"
    L"You may have it installed on another user account, but it is not available for this one.\n";

// For a clicked link lparam points to the href text of the markup in kText, which is what gets
// opened.
HRESULT CALLBACK on_dialog_event(HWND /*dialog*/, UINT event, WPARAM /*wparam*/, LPARAM lparam,
                                 LONG_PTR /*data*/) {
    if (event == TDN_HYPERLINK_CLICKED) {
        // The link's target is the download page; the system's handler for it is the browser.
        ShellExecuteW(nullptr, nullptr, reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr,
                      SW_SHOWNORMAL);
    }
    // S_OK also lets a pressed button close the dialog; S_FALSE there would keep it open.
    return S_OK;
}

}  // namespace

void show_missing_runtime_dialog() {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = nullptr;
    // Without the hyperlink flag the A markup would show as plain text. The cancellation flag lets
    // Escape and Alt+F4 close the dialog too.
    config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = L"Error";
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = kText;
    config.pfCallback = &on_dialog_event;
    TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

}  // namespace tansy::win32
