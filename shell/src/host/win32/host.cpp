/*
 * Ties the loader, the start-up dialogs and the web view host together. The loader is looked for
 * first, but its absence is reported only when require_runtime is called, which shows a dialog and
 * then throws. The functions put into the Engine refer to locals of run_app, so they must not be
 * called after it returns.
 */
#include "host.hpp"

#include "failure_dialogs.hpp"
#include "loader.hpp"
#include "runtime_dialog.hpp"
#include "startup.hpp"
#include "web_view_host.hpp"

#include <optional>
#include <string>
#include <utility>

#ifndef TANSY_WEBVIEW2_TARGET_VERSION
#error "the build passes the SDK's target runtime version as TANSY_WEBVIEW2_TARGET_VERSION"
#endif

namespace tansy::win32 {

int run_app(ShellContext context) {
    std::string loader_missing;
    const std::optional<Loader> loader = Loader::load(loader_missing);
    Engine engine;
    engine.require_runtime = [&loader, &loader_missing] {
        // Installing the runtime cannot help a program whose loader is not beside it.
        if (!loader) {
            show_missing_loader_dialog();
            throw ShownSetupError(loader_missing);
        }
        if (!loader->runtime_version()) {
            show_missing_runtime_dialog();
            throw ShownSetupError("the WebView2 Runtime is not installed");
        }
    };
    // Dereferences the loader without a test, so require_runtime must have returned without
    // throwing before this is called.
    engine.create_environment =
        [&loader](PCWSTR browser_folder, PCWSTR data_folder,
                  ICoreWebView2EnvironmentOptions* options,
                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
            return loader->environment_factory()(browser_folder, data_folder, options, completed);
        };
    // The empty wide literal makes the whole joined literal wide.
    engine.target_version = L"" TANSY_WEBVIEW2_TARGET_VERSION;
    // A shortcut set to "Minimized" or "Maximized" says so here.
    STARTUPINFOW start{};
    start.cb = sizeof start;
    GetStartupInfoW(&start);
    // wShowWindow has a meaning only when the flag is set.
    const int show =
        (start.dwFlags & STARTF_USESHOWWINDOW) != 0 ? start.wShowWindow : SW_SHOWNORMAL;
    return run_web_view_host(std::move(context), engine, nullptr, show);
}

}  // namespace tansy::win32
