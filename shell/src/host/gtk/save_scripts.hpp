// The page's side of a save: the scripts that take the files a page hands out as downloads and
// pass their bytes to the host.
#pragma once

#include <webkit/webkit.h>

#include <cstddef>
#include <string_view>

namespace tansy::gtk {

// The channel the page's side asks the host on ("begin", "size", "abort"), in a script world of
// its own.
inline constexpr const char* kSaveChannel = "tansySave";
inline constexpr const char* kSaveWorld = "tansy-save";
// Where the bytes go: POST <origin>/.save/<token>/<offset>, each request carrying one chunk.
inline constexpr std::string_view kSavePath = "/.save/";
inline constexpr std::size_t kSaveChunkBytes = std::size_t{4} << 20;

// Adds both scripts to `scripts`, for top-level documents of `origin` alone (for example
// "tansy://localhost"): no other document can start a save.
void add_save_scripts(WebKitUserContentManager* scripts, std::string_view origin);

}  // namespace tansy::gtk
