// The application's own command table, which is empty.
#pragma once

#include <string>

namespace tansy {

struct CommandCall {
    std::string name;
    std::string arguments;  // JSON text
    std::string window_label;
    std::string origin;
};

// Answers every application command with false: not handled. The caller turns that into the
// page's rejection "Command <name> not found".
bool handle_command(const CommandCall& call);

}  // namespace tansy
