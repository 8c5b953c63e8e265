#include "web_process_extension.hpp"

#include "startup.hpp"

#include <string>
#include <system_error>

namespace tansy::gtk {

std::filesystem::path web_process_extensions_folder() {
    // <prefix>/bin/tansyfold reads <prefix>/<libdir>/tansyfold/web-process-extensions, and the
    // build tree keeps the same layout beside the program.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw SetupError("cannot find the program's own place: " + error.message());
    return (program.parent_path() / TANSY_WEB_PROCESS_EXTENSIONS_FROM_PROGRAM).lexically_normal();
}

void keep_font_requests_home(WebKitWebContext* context, std::string_view origin) {
    const std::filesystem::path folder = web_process_extensions_folder();
    const std::filesystem::path extension = folder / TANSY_WEB_PROCESS_EXTENSION;
    std::error_code error;
    if (!std::filesystem::is_regular_file(extension, error)) {
        throw SetupError("the web process extension is missing: " + extension.string());
    }
    webkit_web_context_set_web_process_extensions_directory(context, folder.c_str());
    webkit_web_context_set_web_process_extensions_initialization_user_data(
        context, g_variant_new_string(std::string(origin).c_str()));
    // The engine's sandbox shows its processes the system's folders only: an install under
    // /opt or a home, or the build tree, must be shown to them.
    webkit_web_context_add_path_to_sandbox(context, folder.c_str(), TRUE);
}

}  // namespace tansy::gtk
