#include "host.hpp"
#include "startup.hpp"
#include "translation.hpp"

namespace {

// The quit signals are held before any shared library initializes, not only from main on: the
// web engine's allocator starts a thread from its library's initializer, and a thread made while
// the signals were still let in would take a quit signal the default way, ending the program with
// 143 however far it had come. Threads made from here on inherit the held signals.
void hold_before_libraries(int, char**, char**) {
    tansy::gtk::hold_quit_signals();
}
[[gnu::used, gnu::section(".preinit_array")]] void (*const kHoldBeforeLibraries)(
    int, char**, char**) = hold_before_libraries;

}  // namespace

int main() {
    tansy::use_user_language();
    tansy::start_shell();
}
