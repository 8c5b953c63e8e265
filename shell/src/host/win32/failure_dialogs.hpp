// What a person sees when the program cannot run: it has no console, so started from Explorer or
// the Start menu its standard error goes nowhere.
#pragma once

#include <string>

namespace tansy::win32 {

// Whether standard error is connected to a file, a pipe or a console, where someone may read it.
bool standard_error_is_read();

// The fatal `line` (as standard error has it) in an error box, with a word in the user's language
// before it. Returns once the user has closed it.
void show_fatal_message(const std::string& line);

// The WebView2 loader cannot be used: it must sit beside the program, which it does only when the
// whole zip was unpacked into one folder. Returns once the user has closed it.
void show_missing_loader_dialog();

}  // namespace tansy::win32
