// The page's side of a save: the scripts that take the files a page hands out as downloads and
// pass their bytes to the host.
#pragma once

#include "save_intake.hpp"

#include <webkit/webkit.h>

#include <cstdint>
#include <string_view>

namespace tansy::gtk {

// The channel the page's side asks the host on ("begin", "size", "abort"), in a script world of
// its own.
inline constexpr const char* kSaveChannel = "tansySave";
inline constexpr const char* kSaveWorld = "tansy-save";

// Adds both scripts to `scripts`, for top-level documents of `origin` alone (for example
// "tansy://localhost"): no other document can start a save. The bytes go to `origin` itself,
// whatever base address the page's document sets.
void add_save_scripts(WebKitUserContentManager* scripts, std::string_view origin);

// Tells the page's side that the page's save `batch` failed, so that the page's notice that it was
// saved is taken back.
void tell_page_save_failed(WebKitWebView* view, std::uint64_t batch);

}  // namespace tansy::gtk
