// What Windows asks of a file's name beyond what every system asks (see safe_download_name).
#pragma once

#include <string>
#include <string_view>

namespace tansy {

// `name`, already a safe download name, as Windows takes it for a file of its own: the characters
// Windows refuses in a name become "_" (":" would otherwise name a stream of another file, "?" and
// "*" are wildcards); trailing dots and spaces go, since Windows drops them and two names would
// then meet; and a device's name (CON, NUL, COM1, ...), which Windows opens as the device whatever
// its extension, gets a "_" in front. kFallbackDownloadName when nothing is left.
std::string windows_file_name(std::string_view name);

}  // namespace tansy
