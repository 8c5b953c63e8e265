// The Windows process entry: a windowed program, so no console is opened or attached.
#include "failure_dialogs.hpp"
#include "host.hpp"
#include "main_window.hpp"
#include "startup.hpp"
#include "translation.hpp"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace tansy {

void start_shell() {
    // First of all: a fatal message's box may come before the host's window.
    win32::become_dpi_aware();
    const int code =
        run_shell([](ShellContext context) { return win32::run_app(std::move(context)); }, {},
                  [](const std::string& line) {
                      if (!win32::standard_error_is_read()) win32::show_fatal_message(line);
                  });
    std::exit(code);
}

}  // namespace tansy

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*command_line*/,
                    int /*show*/) {
    tansy::use_user_language();
    tansy::start_shell();
}
