#include "host.hpp"
#include "startup.hpp"

int main() {
    tansy::gtk::hold_quit_signals();
    tansy::start_shell();
}
