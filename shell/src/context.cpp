/*
 * Gathers the compiled-in configuration, grant, stores, icon and package details into one record.
 */
#include "context.hpp"

#include <algorithm>

namespace tansy {

ShellContext build_shell_context() {
    ShellConfig config = make_shell_config();
    // The grant reads the configuration, so it comes before the move below.
    PageGrant grant = make_page_grant(config);
    WindowIcon icon{};
    std::ranges::copy(default_icon_rgba(), icon.rgba.begin());
    return ShellContext{
        .config = std::move(config),
        .grant = std::move(grant),
        .pages = PageStore::embedded(),
        .fonts = FontStore::embedded(),
        .icon = icon,
        .package = make_package_info(),
    };
}

}  // namespace tansy
