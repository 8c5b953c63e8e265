// The page's side of its saves on Windows: the script in save_hook.js, which the build puts here.
#pragma once

#include <string>
#include <string_view>

namespace tansy::win32 {

// The script, for documents of `origin` (for example "http://tansy.localhost") alone.
std::string save_hook(std::string_view origin);

}  // namespace tansy::win32
