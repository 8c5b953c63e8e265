// Keeps the web view on the program's own page: every navigation of the main frame and of the
// frames in it is put to the core's rule (navigation.hpp), and one that would leave the program's
// origin is cancelled. Nothing opens instead, in the program or in the user's browser.
#pragma once

#include "com.hpp"
#include "faults.hpp"

#include <string_view>

namespace tansy::win32 {

// Adds the handlers to `view`'s NavigationStarting and FrameNavigationStarting; `origin` is the
// program's ("http://tansy.localhost").
void keep_to_own_origin(ICoreWebView2& view, FaultHolder& faults, std::string_view origin);

}  // namespace tansy::win32
