// The page's requests for the web-font service, kept on the machine: the engine's web processes
// load the program's extension (web_process/), which sends them to their stand-ins on the
// program's origin, where the page's scheme handler answers them with the program's own fonts.
#pragma once

#include <webkit/webkit.h>

#include <filesystem>
#include <string_view>

namespace tansy::gtk {

// The folder of the program's web process extension, found from the program's own place.
std::filesystem::path web_process_extensions_folder();

// Has every web process of `context` load the extension, told the origin its stand-ins are on.
// Called before anything loads in `context`. Throws SetupError when the extension is missing:
// the page would then ask the service itself.
void keep_font_requests_home(WebKitWebContext* context, std::string_view origin);

}  // namespace tansy::gtk
