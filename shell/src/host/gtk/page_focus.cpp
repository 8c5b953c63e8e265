#include "page_focus.hpp"

#include "gobject.hpp"

#include <memory>
#include <string>

namespace tansy::gtk {
namespace {

constexpr char kChannel[] = "tansyFocus";
constexpr char kWorld[] = "tansy-focus";

// A Tab whose own move ends with no element of the page focused has left the page: WebKit has
// gone past the page's last control (or, with Shift, before its first). The move happens between
// the key's keydown and the next task. With Shift the key may come as the toolkit's left tab,
// which the engine names otherwise but moves the focus for all the same.
// The engine's own word to hand the keyboard on goes to the host in that same task; this one goes
// in a later task, so that it comes after the engine's, and the host, finding the keyboard already
// out of the web view, leaves it where the engine put it.
constexpr char kScript[] = R"JS((() => {
    const host = window.webkit.messageHandlers.tansyFocus;
    let direction = '';
    addEventListener('keydown', event => {
        const tab = event.key === 'Tab' || event.code === 'Tab' || event.keyCode === 9;
        if (!tab || event.ctrlKey || event.altKey || event.metaKey) return;
        direction = event.shiftKey ? 'backward' : 'forward';
        setTimeout(() => { direction = ''; }, 0);
    }, true);
    addEventListener('focusout', event => {
        const leaving = direction;
        if (leaving && event.relatedTarget === null) setTimeout(() => host.postMessage(leaving), 0);
    }, true);
})();)JS";

using UserScriptPtr = std::unique_ptr<WebKitUserScript, FreeWith<webkit_user_script_unref>>;

}  // namespace

PageFocus::PageFocus(GtkWindow* window, WebKitUserContentManager* scripts, std::string_view origin,
                     CallbackGuard& guard)
    : m_window(window), m_scripts(scripts), m_guard(guard) {
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    webkit_user_content_manager_register_script_message_handler(m_scripts, kChannel, kWorld);
    connect(
        m_scripts, (std::string("script-message-received::") + kChannel).c_str(),
        [](WebKitUserContentManager*, JSCValue* direction, gpointer self) {
            auto* focus = static_cast<PageFocus*>(self);
            focus->m_guard.run([&] { focus->left(direction); });
        },
        this);
    const std::string own_pages = std::string(origin) + "/*";
    const char* const allow[] = {own_pages.c_str(), nullptr};
    const UserScriptPtr script(webkit_user_script_new_for_world(
        kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kWorld, allow, nullptr));
    webkit_user_content_manager_add_script(m_scripts, script.get());

    // Before any widget of the window: a press given back is dropped before GTK moves the focus.
    m_keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(m_keys, GTK_PHASE_CAPTURE);
    connect(
        m_keys, "key-pressed",
        [](GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer self) {
            auto* focus = static_cast<PageFocus*>(self);
            return gboolean(
                focus->m_guard.run_or(false, [&] { return focus->key_pressed(keyval); }));
        },
        this);
    gtk_widget_add_controller(GTK_WIDGET(m_window), m_keys);
}

PageFocus::~PageFocus() {
    g_signal_handlers_disconnect_by_data(m_scripts, this);
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_keys, this);
        g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    }
}

bool PageFocus::keyboard_in_page() const {
    GtkWidget* focus = m_window ? gtk_root_get_focus(GTK_ROOT(m_window)) : nullptr;
    return focus && gtk_widget_get_ancestor(focus, WEBKIT_TYPE_WEB_VIEW);
}

bool PageFocus::key_pressed(guint keyval) {
    if (keyval != GDK_KEY_Tab && keyval != GDK_KEY_ISO_Left_Tab && keyval != GDK_KEY_KP_Tab) {
        return false;
    }
    GdkEvent* event = gtk_event_controller_get_current_event(m_keys);
    if (!event) return false;
    if (keyboard_in_page()) {
        m_tab_to_page.reset(gdk_event_ref(event));
        return false;
    }
    // The engine gives back the very event it was sent.
    if (event != m_tab_to_page.get()) return false;
    m_tab_to_page.reset();
    return true;
}

void PageFocus::left(JSCValue* direction) {
    if (!m_window || !jsc_value_is_string(direction)) return;
    const GCharPtr text(jsc_value_to_string(direction));
    const std::string_view which = text ? text.get() : "";
    if (which != "forward" && which != "backward") return;
    // Only from the web view: an engine that hands the keyboard on by itself has done so already.
    if (!keyboard_in_page()) return;
    // From the web view, which still has the keyboard, to the next control of the window; where
    // there is none, round to the web view itself, as before.
    gtk_widget_child_focus(GTK_WIDGET(m_window),
                           which == "forward" ? GTK_DIR_TAB_FORWARD : GTK_DIR_TAB_BACKWARD);
}

}  // namespace tansy::gtk
