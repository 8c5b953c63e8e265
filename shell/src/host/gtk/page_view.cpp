#include "page_view.hpp"

#include "downloads.hpp"
#include "lib.hpp"
#include "page_serving.hpp"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <memory>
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
GObjectPtr<WebKitSettings> make_settings(const WindowConfig& config) {
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    // Default context menus stay on: the engine's own, without an inspector item since the
    // developer extras are off.
    webkit_settings_set_enable_developer_extras(settings.get(),
                                                config.developer_tools.value_or(false));
    webkit_settings_set_enable_javascript(settings.get(), config.script);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
    return settings;
}

}  // namespace

EngineFolders engine_folders(std::string_view identifier) {
    return {std::filesystem::path(g_get_user_data_dir()) / identifier,
            std::filesystem::path(g_get_user_cache_dir()) / identifier};
}

std::filesystem::path download_folder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return folder && *folder ? folder : g_get_home_dir();
}

PageView::PageView(const ShellContext& context, GtkWindow* window, CallbackGuard& guard)
    : m_context(context), m_window(window), m_guard(guard) {
    const WindowConfig& config = context.config.main_window();

    const EngineFolders folders = engine_folders(context.config.identity.identifier);
    make_folder(folders.data);
    make_folder(folders.cache);
    m_session = GObjectPtr<WebKitNetworkSession>::adopt(
        webkit_network_session_new(folders.data.c_str(), folders.cache.c_str()));
    connect(
        m_session.get(), "download-started",
        [](WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
            connect(
                download, "decide-destination",
                [](WebKitDownload* download, gchar* suggested, gpointer self) -> gboolean {
                    auto* page = static_cast<PageView*>(self);
                    page->m_guard.run([&] { page->place_download(download, suggested); });
                    return TRUE;
                },
                self);
        },
        this);

    m_web_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    const std::string scheme(context.config.origin.page_protocol);
    webkit_web_context_register_uri_scheme(
        m_web_context.get(), scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
            auto* page = static_cast<PageView*>(self);
            page->m_guard.run([&] { page->serve(request); });
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    m_scripts = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    m_bridge = std::make_unique<CommandBridge>(context, guard, m_scripts.get());

    const GObjectPtr<WebKitSettings> settings = make_settings(config);
    m_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(),
                                     "network-session", m_session.get(), "settings", settings.get(),
                                     "user-content-manager", m_scripts.get(), nullptr));
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    m_bridge->attach(m_window, m_view);

    // A new window is never opened, in the program or elsewhere.
    connect(
        m_view, "create",
        [](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; },
        nullptr);
    connect(
        m_view, "decide-policy",
        [](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
           gpointer) -> gboolean {
            if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        },
        nullptr);
    // window.close() takes the page away and leaves the window open, empty.
    connect(
        m_view, "close",
        [](WebKitWebView*, gpointer self) {
            auto* page = static_cast<PageView*>(self);
            page->m_guard.run([page] { page->close_view(); });
        },
        this);
    // The window follows the page into and out of full screen.
    connect(
        m_view, "enter-fullscreen",
        [](WebKitWebView*, gpointer window) -> gboolean {
            gtk_window_fullscreen(GTK_WINDOW(window));
            return FALSE;
        },
        m_window);
    connect(
        m_view, "leave-fullscreen",
        [](WebKitWebView*, gpointer window) -> gboolean {
            gtk_window_unfullscreen(GTK_WINDOW(window));
            return FALSE;
        },
        m_window);
}

PageView::~PageView() {
    if (m_view) {
        g_signal_handlers_disconnect_by_data(m_view, this);
        g_signal_handlers_disconnect_by_data(m_view, m_window);
        g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    }
    if (m_session) g_signal_handlers_disconnect_by_data(m_session.get(), this);
}

void PageView::load_start_page() {
    const std::string start = std::string(m_context.page_origin()) + "/" +
                              std::string(m_context.config.main_window().start_page);
    webkit_web_view_load_uri(m_view, start.c_str());
}

void PageView::close_view() {
    if (m_view) gtk_window_set_child(m_window, nullptr);
}

void PageView::serve(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    PageResponse response = serve_page_request(
        m_context.pages,
        {.url = webkit_uri_scheme_request_get_uri(request), .method = method ? method : "GET"},
        m_context.page_origin());

    // The body moves into the stream without a copy; GLib frees it with the stream.
    auto body = std::make_unique<std::string>(std::move(response.body));
    const gsize size = body->size();
    const char* data = body->data();
    const GBytesPtr bytes(g_bytes_new_with_free_func(
        data, size, [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
        body.release()));
    const auto stream =
        GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    const auto reply = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status),
                                          nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const HttpHeader& header : response.headers) {
        if (header.name == "Content-Type") {
            webkit_uri_scheme_response_set_content_type(reply.get(), header.value.c_str());
        }
        soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

void PageView::place_download(WebKitDownload* download, const char* suggested_name) {
    const std::optional<std::filesystem::path> path =
        reserve_download(download_folder(), suggested_name ? suggested_name : "");
    if (!path) {
        webkit_download_cancel(download);
        return;
    }
    // The empty file made to reserve the name is ours to replace.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, path->c_str());
    // A download that fails leaves no empty reservation behind.
    g_object_set_data_full(G_OBJECT(download), "tansy-reserved", g_strdup(path->c_str()), g_free);
    connect(
        download, "failed",
        [](WebKitDownload* download, GError*, gpointer) {
            const auto* reserved =
                static_cast<const char*>(g_object_get_data(G_OBJECT(download), "tansy-reserved"));
            GStatBuf info;
            if (reserved && g_stat(reserved, &info) == 0 && info.st_size == 0) {
                g_remove(reserved);
            }
        },
        nullptr);
}

}  // namespace tansy::gtk
