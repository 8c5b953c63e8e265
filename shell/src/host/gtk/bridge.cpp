#include "bridge.hpp"

namespace tansy::gtk {

CommandBridge::CommandBridge(const ShellContext& context, CallbackGuard& guard,
                             WebKitUserContentManager* scripts)
    : m_context(context), m_guard(guard), m_scripts(scripts) {}

CommandBridge::~CommandBridge() = default;

void CommandBridge::attach(GtkWindow* window, WebKitWebView* view) {
    m_window = window;
    m_view = view;
}

}  // namespace tansy::gtk
