// The folder the web engine keeps its profile in.
#pragma once

#include "desktop.hpp"

#include <string>
#include <string_view>

namespace tansy::win32 {

// Makes the data folder, named `identifier`, and returns its path. It is never left to the engine,
// whose own default lies beside the program, where under Program Files the user may not write:
// it is made in the user's local application data folder, or, when that cannot be had, in the
// user's temporary folder, which standard error is told. Throws SetupError when neither can be
// had.
std::wstring make_data_folder(const Desktop& desktop, std::string_view identifier);

}  // namespace tansy::win32
