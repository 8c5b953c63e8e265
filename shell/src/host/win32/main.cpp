// The Windows process entry: a windowed program, so no console is opened or attached.
#include "host.hpp"
#include "startup.hpp"
#include "translation.hpp"

#include <windows.h>

#include <cstdlib>

namespace tansy {

void start_shell() {
    const int code =
        run_shell([](ShellContext context) { return win32::run_app(std::move(context)); });
    std::exit(code);
}

}  // namespace tansy

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*command_line*/,
                    int /*show*/) {
    tansy::use_user_language();
    tansy::start_shell();
}
