// The program with its drawing choice forced back to the toolkit's and the engine's defaults,
// as on a machine with a GPU, whatever this machine has: beside the program, it shows what the
// CPU paths win where there is no GPU. Built for the benchmark only, never shipped.
#include "host.hpp"
#include "startup.hpp"

#include <cstdlib>

int main() {
    tansy::GraphicsProbe graphics = tansy::system_graphics_probe();
    graphics.devices = {{"/dev/dri/renderD128", "bench"}};
    graphics.opens = [](const std::filesystem::path&) { return true; };
    std::exit(tansy::run_shell([&graphics](tansy::ShellContext context) {
        return tansy::gtk::run_app(std::move(context), nullptr, {.graphics = graphics});
    }));
}
