#include "host.hpp"

#include "loader.hpp"
#include "runtime_dialog.hpp"
#include "startup.hpp"

namespace tansy::win32 {

int run_app(ShellContext /*context*/) {
    const std::optional<Loader> loader = Loader::load();
    if (!loader || !loader->runtime_version()) {
        show_missing_runtime_dialog();
        throw SetupError("the WebView2 Runtime is not installed");
    }
    throw SetupError("the web view host is not built yet");
}

}  // namespace tansy::win32
