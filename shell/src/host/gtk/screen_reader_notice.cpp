#include "screen_reader_notice.hpp"

#include <gtk/gtk.h>

namespace tansy::gtk {

ToolkitVersion running_toolkit_version() {
    return {gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version()};
}

ScreenReaderNotice::ScreenReaderNotice(ToolkitVersion toolkit, NoticeBar& notices,
                                       CallbackGuard& guard)
    : m_toolkit(toolkit), m_notices(notices), m_guard(guard) {
    if (page_reaches_screen_readers(toolkit)) return;
    m_cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    // The bus's launcher is not started for this: where it does not run, no screen reader does.
    g_dbus_proxy_new_for_bus(
        G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, "org.a11y.Bus",
        "/org/a11y/bus", "org.a11y.Status", m_cancellable.get(),
        [](GObject*, GAsyncResult* result, gpointer self) {
            GError* raw = nullptr;
            auto proxy =
                GObjectPtr<GDBusProxy>::adopt(g_dbus_proxy_new_for_bus_finish(result, &raw));
            const GErrorPtr error(raw);
            // Cancelled: the notice is gone. Any other failure: no session bus, so no screen
            // reader on it either.
            if (!proxy) return;
            auto* notice = static_cast<ScreenReaderNotice*>(self);
            notice->m_guard.run([&] { notice->take_proxy(proxy.get()); });
        },
        this);
}

ScreenReaderNotice::~ScreenReaderNotice() {
    if (m_cancellable) g_cancellable_cancel(m_cancellable.get());
    if (m_status) g_signal_handlers_disconnect_by_data(m_status.get(), this);
}

void ScreenReaderNotice::take_proxy(GDBusProxy* proxy) {
    // Sent when the screen reader starts or stops, and when the bus's launcher comes or goes.
    connect(
        proxy, "g-properties-changed",
        [](GDBusProxy*, GVariant*, GStrv, gpointer self) {
            auto* notice = static_cast<ScreenReaderNotice*>(self);
            notice->m_guard.run([notice] { notice->check(); });
        },
        this);
    connect(
        proxy, "notify::g-name-owner",
        [](GObject*, GParamSpec*, gpointer self) {
            auto* notice = static_cast<ScreenReaderNotice*>(self);
            notice->m_guard.run([notice] { notice->check(); });
        },
        this);
    m_status = GObjectPtr<GDBusProxy>::retain(proxy);
    check();
}

void ScreenReaderNotice::check() {
    if (m_told || !m_status) return;
    GVariant* raw = g_dbus_proxy_get_cached_property(m_status.get(), "ScreenReaderEnabled");
    if (!raw) return;
    const bool running =
        g_variant_is_of_type(raw, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(raw);
    g_variant_unref(raw);
    if (const std::optional<std::string> text = screen_reader_notice(m_toolkit, running)) {
        m_told = true;
        m_notices.post(NoticeBar::Kind::info, *text);
    }
}

}  // namespace tansy::gtk
