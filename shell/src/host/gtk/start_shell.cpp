/*
 * Hands the GTK app to run_shell, then exits with its code, leaving callers' locals undestroyed.
 */
#include "host.hpp"
#include "startup.hpp"

#include <cstdlib>

namespace tansy {

void start_shell() {
    const int code =
        run_shell([](ShellContext context) { return gtk::run_app(std::move(context)); });
    std::exit(code);
}

}  // namespace tansy
