#include "lib.hpp"

int main() {
    tansy::start_shell();
}
