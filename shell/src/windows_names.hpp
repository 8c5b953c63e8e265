// What Windows asks of a file's name beyond what every system asks (see safe_download_name).
#pragma once

#include <string>
#include <string_view>

namespace tansy {

// `name`, already a safe download name, as Windows takes it for a file of its own: the characters
// Windows refuses in a name become "_" (":" would otherwise name a stream of another file, "?" and
// "*" are wildcards); trailing dots and spaces go, since Windows drops them and two names would
// then meet; and a device's name (CON, NUL, COM1, ...), which Windows opens as the device whatever
// its extension, gets a "_" in front. At most kMaxDownloadNameBytes bytes; kFallbackDownloadName
// when nothing is left.
std::string windows_file_name(std::string_view name);

// The name tried for the n-th clash (see numbered_name) in at most `limit` bytes, as Windows takes
// it: cutting a name to its limit can leave a dot or a space at its end or a device's name in
// front, so Windows' rules hold for what was cut too.
std::string windows_numbered_name(std::string_view name, unsigned n, std::size_t limit);

}  // namespace tansy
