// The page's own notice that a save is done, which both hosts take back when the save fails: the
// page shows it as it hands its files out, long before the host knows whether they landed. The
// hosts' hooks in the page (added before the page's scripts) hold the withdrawal and listen for
// kSaveFailedEvent; a host raises it once the bar tells a failed save, and a hook takes the notice
// back only when the failed save is the page's latest, so that a later save's notice stands.
#pragma once

#include <string>
#include <string_view>

namespace tansy {

// Raised on the page's document. Its detail is JSON text: {"batch": n}, with "document" too where
// the host names the page's documents by the hook's own names (Windows).
inline constexpr std::string_view kSaveFailedEvent = "tansy-save-failed";

// A script expression whose value is a function of no arguments that takes the notice back.
std::string_view saved_notice_withdrawal();

// The script that raises kSaveFailedEvent for the page's save `batch`, in `document` when it is
// not empty.
std::string save_failed_script(std::string_view document, double batch);

}  // namespace tansy
