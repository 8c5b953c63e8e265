#include "host.hpp"
#include "startup.hpp"
#include "translation.hpp"

int main() {
    tansy::gtk::hold_quit_signals();
    tansy::use_user_language();
    tansy::start_shell();
}
