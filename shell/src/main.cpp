#include "startup.hpp"

int main() {
    tansy::hold_quit_signals();
    tansy::start_shell();
}
