// The window's own changes, sent to the page's listeners as GTK reports them.
#include "bridge.hpp"

#include "gobject.hpp"

#include <utility>

namespace tansy::gtk {

using nlohmann::json;

// Each handler is a captureless lambda, since GTK takes plain C function pointers, so the bridge
// travels as the user data and is cast back. The body runs inside m_guard.
void CommandBridge::watch_window() {
    connect(
        m_window, "notify::is-active",
        [](GtkWindow* window, GParamSpec*, gpointer self) {
            auto* bridge = static_cast<CommandBridge*>(self);
            bridge->m_guard.run([&] {
                bridge->emit(gtk_window_is_active(window) ? "window:focused" : "window:unfocused",
                             nullptr);
            });
        },
        this);
    // The request is reported, never refused.
    connect(
        m_window, "close-request",
        [](GtkWindow*, gpointer self) -> gboolean {
            auto* bridge = static_cast<CommandBridge*>(self);
            bridge->m_guard.run([bridge] { bridge->emit("window:close-requested", nullptr); });
            // FALSE lets GTK's default handling go on and close the window.
            return FALSE;
        },
        this);
    // The GdkSurface exists between realize and unrealize, so its handlers are connected and
    // dropped with each realization instead of once here.
    connect(
        m_window, "realize",
        [](GtkWidget*, gpointer self) {
            auto* bridge = static_cast<CommandBridge*>(self);
            bridge->m_guard.run([bridge] { bridge->watch_surface(); });
        },
        this);
    connect(
        m_window, "unrealize",
        [](GtkWidget*, gpointer self) {
            auto* bridge = static_cast<CommandBridge*>(self);
            bridge->m_guard.run([bridge] { bridge->unwatch_surface(); });
        },
        this);
    // A window that is already realized will not emit "realize" for its present surface, so that
    // surface is picked up directly.
    if (gtk_widget_get_realized(GTK_WIDGET(m_window))) watch_surface();

    m_settings = gtk_widget_get_settings(GTK_WIDGET(m_window));
    // Stored without an event, and before the handlers are connected, so that the first
    // notification has a value to compare with.
    m_theme = theme_of(m_settings);
    // theme_of() reads both properties, so either may change its answer, and one switch may notify
    // twice. Comparing with m_theme drops the repeats: with no dark preference, going from
    // "Adwaita" to "Adwaita-dark" emits "dark" once, while a move between two light themes emits
    // nothing.
    for (const char* signal :
         {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"}) {
        connect(
            m_settings, signal,
            [](GtkSettings* settings, GParamSpec*, gpointer self) {
                auto* bridge = static_cast<CommandBridge*>(self);
                bridge->m_guard.run([&] {
                    std::string theme = theme_of(settings);
                    if (theme == bridge->m_theme) return;
                    bridge->m_theme = std::move(theme);
                    bridge->emit("window:theme-changed", bridge->m_theme);
                });
            },
            this);
    }
    // GTK 4 reports no window moves, and the window's destruction takes the only page with it,
    // so neither reaches a listener.
}

void CommandBridge::watch_surface() {
    // Dropping any earlier watch first keeps a second call from connecting the handlers twice.
    unwatch_surface();
    m_surface = gtk_native_get_surface(GTK_NATIVE(m_window));
    if (!m_surface) return;
    // GLib sets m_surface to null if the surface is finalized while still watched, so later
    // readers such as window_query() find null and not a dangling pointer.
    g_object_add_weak_pointer(G_OBJECT(m_surface), reinterpret_cast<gpointer*>(&m_surface));
    // The content is allocated only after the surface's layout, so it is measured once the frame
    // is done.
    connect(
        m_surface, "layout",
        [](GdkSurface*, int, int, gpointer self) {
            auto* bridge = static_cast<CommandBridge*>(self);
            bridge->m_guard.run([bridge] { bridge->schedule_check(); });
        },
        this);
    connect(
        m_surface, "notify::scale-factor",
        [](GdkSurface*, GParamSpec*, gpointer self) {
            auto* bridge = static_cast<CommandBridge*>(self);
            bridge->m_guard.run([bridge] { bridge->schedule_check(); });
        },
        this);
}

void CommandBridge::schedule_check() {
    // A non-zero id means a check is already queued, so a burst of layout signals ends in one
    // measurement.
    if (m_check_source) return;
    m_check_source = g_idle_add(
        [](gpointer self) -> gboolean {
            auto* bridge = static_cast<CommandBridge*>(self);
            // Cleared before the check runs: this source ends on return, and a request made during
            // the check must be able to queue a new one.
            bridge->m_check_source = 0;
            bridge->m_guard.run([bridge] { bridge->check_size_and_scale(); });
            return G_SOURCE_REMOVE;
        },
        this);
}

void CommandBridge::unwatch_surface() {
    if (!m_surface) return;
    g_signal_handlers_disconnect_by_data(m_surface, this);
    // Has to come while m_surface still holds the surface: GLib would otherwise write null into
    // this field when the old surface dies, even if it pointed to a new one by then.
    g_object_remove_weak_pointer(G_OBJECT(m_surface), reinterpret_cast<gpointer*>(&m_surface));
    m_surface = nullptr;
}

void CommandBridge::check_size_and_scale() {
    // Going through the query gives events the same device pixel sizes that the command answers.
    // The empty arguments carry no label, so the label test passes.
    const CommandAnswer inner = window_query("window.inner_size", json::object());
    if (!inner.ok) return;
    const int width = inner.value["width"].get<int>();
    const int height = inner.value["height"].get<int>();
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
    // A real scale factor is at least 1, so 0 can stand for "not measured yet".
    const bool first = m_scale == 0;
    const bool resized = width != m_width || height != m_height;
    const bool rescaled = scale != m_scale;
    m_width = width;
    m_height = height;
    m_scale = scale;
    if (first) return;  // the window's first size is no change
    // A scale change often changes the device size too: 800x600 at scale 1 becomes 1600x1200 at
    // scale 2, which sends the scale event first and then the resize.
    if (rescaled) {
        emit("window:scale-factor-changed", {{"scale_factor", scale}, {"size", inner.value}});
    }
    if (resized) emit("window:resized", inner.value);
}

void CommandBridge::emit(const char* event, const json& payload) {
    m_dispatcher.emit_to(m_label, event, payload);
}

}  // namespace tansy::gtk
