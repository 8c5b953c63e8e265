#include "startup.hpp"

int main() {
    tansy::start_shell();
}
