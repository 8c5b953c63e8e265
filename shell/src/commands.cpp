#include "commands.hpp"

namespace tansy {

bool handle_command(const CommandCall& /*call*/) {
    return false;
}

}  // namespace tansy
