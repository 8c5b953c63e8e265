/*
 * Turns the HRESULT of a failed start of the web engine into a message and a yes or no on
 * retrying, with both functions testing the same constant for a settings clash.
 */
#include "creation_failures.hpp"

#include "environment_options.hpp"
#include "faults.hpp"
#include "translation.hpp"

namespace tansy::win32 {
namespace {

// WebView2 returns this code when the data folder is already in use with different environment
// options.
constexpr HRESULT kOtherSettings = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

}  // namespace

// An error without a branch here leaves just the step and the code. The folder is filled in after
// translation, so the text looked up stays constant.
std::string creation_failure(const char* step, HRESULT error, const std::wstring& data_folder) {
    std::string message = std::string(step) + " failed: " + hex(error);
    const std::string folder = narrow(data_folder);
    if (error == kOtherSettings) {
        message += ". " + fill(tr("The web engine already runs for the data folder {folder} with "
                                  "other settings, most likely for another copy of tansyfold. "
                                  "Close that one and start tansyfold again."),
                               {{"folder", folder}});
    } else if (error == E_ACCESSDENIED) {
        message += ". " + fill(tr("The web engine was denied access to the data folder {folder}. "
                                  "That happens when tansyfold is started as administrator under "
                                  "another user's account: start it under your own account "
                                  "instead."),
                               {{"folder", folder}});
    }
    return message;
}

bool worth_another_try(HRESULT error) {
    return error != kOtherSettings;
}

}  // namespace tansy::win32
