#include "page_view.hpp"

#include "page_requests.hpp"
#include "startup.hpp"
#include "web_process_extension.hpp"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tansy::gtk {
namespace {

void make_folder(const std::filesystem::path& folder) {
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
        throw SetupError("cannot create " + folder.string() + ": " + std::strerror(errno));
    }
}

// The settings of the web view, in the order the Windows host applies its own. Where a Windows
// setting has no WebKitGTK counterpart (status bar, general autofill, non-client regions) there
// is nothing to do; the preferred colour scheme follows GTK's own light or dark setting.
GObjectPtr<WebKitSettings> make_settings(const WindowConfig& config, bool engine_on_cpu) {
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    // Default context menus stay on: the engine's own, without an inspector item since the
    // developer extras are off.
    webkit_settings_set_enable_developer_extras(settings.get(),
                                                config.developer_tools.value_or(false));
    webkit_settings_set_enable_javascript(settings.get(), config.script);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
    // Without a GPU the engine's GPU paths run on an emulated one; see graphics.hpp.
    if (engine_on_cpu) {
        webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    return settings;
}

// Zoom: WebKitGTK binds no key and no Ctrl+wheel to zooming, so the page stays at 100 % without
// help; a touchpad pinch would scale the page through the view's zoom gesture, which is switched
// off here.
void switch_off_pinch_zoom(WebKitWebView* view) {
    const auto controllers =
        GObjectPtr<GListModel>::adopt(gtk_widget_observe_controllers(GTK_WIDGET(view)));
    for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
        const auto controller = GObjectPtr<GtkEventController>::adopt(
            GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers.get(), i)));
        if (GTK_IS_GESTURE_ZOOM(controller.get())) {
            gtk_event_controller_set_propagation_phase(controller.get(), GTK_PHASE_NONE);
        }
    }
}

// WebKit keeps a text view of its own inside the web view, only to read the key bindings, and
// GTK's focus chain goes into it once Tab leaves the page's last control: the keyboard would then
// be lost in a widget no one sees, every key typed into it. Out of the chain, Tab goes on from the
// page to the bar's buttons, and round to the page again.
void keep_focus_out_of_engine_helpers(WebKitWebView* view) {
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(view)); child;
         child = gtk_widget_get_next_sibling(child)) {
        gtk_widget_set_can_focus(child, FALSE);
    }
}

}  // namespace

EngineFolders engine_folders(std::string_view identifier) {
    return {std::filesystem::path(g_get_user_data_dir()) / identifier,
            std::filesystem::path(g_get_user_cache_dir()) / identifier};
}

PageView::PageView(const ShellContext& context, GtkWindow* window, CallbackGuard& guard,
                   bool engine_on_cpu, SaveTimes save_times, ForeignPages foreign_pages)
    : m_context(context), m_guard(guard) {
    const WindowConfig& config = context.config.main_window();

    const EngineFolders folders = engine_folders(context.config.identity.identifier);
    make_folder(folders.data);
    make_folder(folders.cache);
    m_session = GObjectPtr<WebKitNetworkSession>::adopt(
        webkit_network_session_new(folders.data.c_str(), folders.cache.c_str()));

    m_web_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    keep_font_requests_home(m_web_context.get(), context.page_origin());
    const std::string scheme(context.config.origin.page_protocol);
    webkit_web_context_register_uri_scheme(
        m_web_context.get(), scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
            auto* page = static_cast<PageView*>(self);
            page->m_guard.run([&] {
                if (!page->m_saves->take_request(request)) {
                    answer_page_request(page->m_context, request);
                }
            });
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    m_scripts = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    m_bridge = std::make_unique<CommandBridge>(context, guard, m_scripts.get());

    m_overlay = GTK_OVERLAY(gtk_overlay_new());
    m_notices.emplace(window, m_overlay);
    m_focus.emplace(window, m_scripts.get(), context.page_origin(), guard);
    m_saves.emplace(context, guard, m_scripts.get(), *m_notices, save_times);
    m_engine_downloads.emplace(guard, m_session.get(), *m_notices);

    const GObjectPtr<WebKitSettings> settings = make_settings(config, engine_on_cpu);
    m_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(),
                                     "network-session", m_session.get(), "settings", settings.get(),
                                     "user-content-manager", m_scripts.get(), nullptr));
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    gtk_overlay_set_child(m_overlay, GTK_WIDGET(m_view));
    m_bridge->attach(window, m_view);
    m_saves->attach(m_view);
    m_events.emplace(
        window, m_overlay, m_view, guard, *m_saves, *m_notices, [this] { load_start_page(); },
        std::string(context.page_origin()), foreign_pages);
    m_drops.emplace(std::string(context.page_origin()), window, m_view, m_scripts.get(), guard,
                    *m_notices);
    switch_off_pinch_zoom(m_view);
    keep_focus_out_of_engine_helpers(m_view);
}

PageView::~PageView() {
    m_drops.reset();
    m_events.reset();
    m_engine_downloads.reset();
    m_saves.reset();
    if (m_view) {
        g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    }
}

void PageView::load_start_page() {
    if (!m_view) return;
    const std::string start = std::string(m_context.page_origin()) + "/" +
                              std::string(m_context.config.main_window().start_page);
    webkit_web_view_load_uri(m_view, start.c_str());
}

}  // namespace tansy::gtk
