#include "page_view.hpp"

#include "downloads.hpp"
#include "page_serving.hpp"
#include "startup.hpp"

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

// WebKitGTK keeps only the last of several downloads that a page starts back to back with
// anchor clicks: each new download navigation cancels the one before it. The host therefore
// starts every such download itself, and to name it as the page asked it learns the name the
// page gave each blob address through this hook, run before any script of the page.
constexpr char kDownloadNameHook[] = R"JS((() => {
    const click = HTMLAnchorElement.prototype.click;
    const host = window.webkit.messageHandlers.tansyDownloadName;
    HTMLAnchorElement.prototype.click = function () {
        if (this.hasAttribute('download') && this.protocol === 'blob:') {
            host.postMessage({url: this.href, name: this.download});
        }
        return click.call(this);
    };
})();)JS";

// WebKitGTK's own drop gives the page's drop event no File objects for files dragged from other
// programs, so the host takes such drops and hands the page the files in drag events of its own.
constexpr char kDeliverDrop[] = R"JS(
    const dropped = Object.keys(files).sort((a, b) => a - b).map(key => files[key]);
    const list = await Promise.all(dropped.map(async file => {
        const bytes = await (await fetch('data:application/octet-stream;base64,' + file.data)).blob();
        return new File([bytes], file.name);
    }));
    const transfer = new DataTransfer();
    for (const file of list) transfer.items.add(file);
    const target = document.elementFromPoint(x, y) || document.body;
    for (const type of ['dragenter', 'dragover', 'drop']) {
        target.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true, composed: true,
                                                  dataTransfer: transfer, clientX: x, clientY: y}));
    }
    return list.length;)JS";

constexpr int kDownloadRetries = 20;
constexpr guint kDownloadRetryDelayMs = 25;

struct PendingDownload {
    PageView* page;
    std::string uri;
    std::string name;
    int attempt;
};

}  // namespace

EngineFolders engine_folders(std::string_view identifier) {
    return {std::filesystem::path(g_get_user_data_dir()) / identifier,
            std::filesystem::path(g_get_user_cache_dir()) / identifier};
}

std::filesystem::path download_folder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return folder && *folder ? folder : g_get_home_dir();
}

PageView::PageView(const ShellContext& context, GtkWindow* window, CallbackGuard& guard,
                   bool engine_on_cpu)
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
    webkit_user_content_manager_register_script_message_handler(m_scripts.get(),
                                                                "tansyDownloadName", nullptr);
    connect(
        m_scripts.get(), "script-message-received::tansyDownloadName",
        [](WebKitUserContentManager*, JSCValue* message, gpointer self) {
            auto* page = static_cast<PageView*>(self);
            page->m_guard.run([&] {
                const auto field = [message](const char* name) {
                    const auto value =
                        GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(message, name));
                    const GCharPtr text(jsc_value_to_string(value.get()));
                    return std::string(text ? text.get() : "");
                };
                page->m_download_names.insert_or_assign(field("url"), field("name"));
            });
        },
        this);
    WebKitUserScript* hook =
        webkit_user_script_new(kDownloadNameHook, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_scripts.get(), hook);
    webkit_user_script_unref(hook);

    const GObjectPtr<WebKitSettings> settings = make_settings(config, engine_on_cpu);
    m_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(),
                                     "network-session", m_session.get(), "settings", settings.get(),
                                     "user-content-manager", m_scripts.get(), nullptr));
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    m_bridge->attach(m_window, m_view);

    // Zoom: WebKitGTK binds no key and no Ctrl+wheel to zooming, so the page stays at 100 %
    // without help; a touchpad pinch would scale the page through the view's zoom gesture,
    // which is switched off here.
    const auto controllers =
        GObjectPtr<GListModel>::adopt(gtk_widget_observe_controllers(GTK_WIDGET(m_view)));
    for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
        const auto controller = GObjectPtr<GtkEventController>::adopt(
            GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers.get(), i)));
        if (GTK_IS_GESTURE_ZOOM(controller.get())) {
            gtk_event_controller_set_propagation_phase(controller.get(), GTK_PHASE_NONE);
        }
    }

    // Reload loads the page afresh from the store; WebKitGTK itself binds no reload key.
    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    for (const char* trigger : {"F5", "<Control>r"}) {
        gtk_shortcut_controller_add_shortcut(
            GTK_SHORTCUT_CONTROLLER(shortcuts),
            gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger),
                             gtk_callback_action_new(
                                 [](GtkWidget*, GVariant*, gpointer self) -> gboolean {
                                     auto* page = static_cast<PageView*>(self);
                                     if (page->m_view) webkit_web_view_reload(page->m_view);
                                     return TRUE;
                                 },
                                 this, nullptr)));
    }
    gtk_widget_add_controller(GTK_WIDGET(m_window), shortcuts);

    // Files dragged from other programs: see kDeliverDrop.
    GtkDropTarget* drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drop), GTK_PHASE_CAPTURE);
    connect(
        drop, "drop",
        [](GtkDropTarget*, const GValue* value, double x, double y, gpointer self) -> gboolean {
            auto* page = static_cast<PageView*>(self);
            return page->m_guard.run_or<gboolean>(FALSE,
                                                  [&] { return page->deliver_drop(value, x, y); });
        },
        this);
    gtk_widget_add_controller(GTK_WIDGET(m_window), GTK_EVENT_CONTROLLER(drop));

    // A new window is never opened, in the program or elsewhere.
    connect(
        m_view, "create",
        [](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; },
        nullptr);
    connect(
        m_view, "decide-policy",
        [](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
           gpointer self) -> gboolean {
            auto* page = static_cast<PageView*>(self);
            return page->m_guard.run_or<gboolean>(
                FALSE, [&] { return page->decide_policy(decision, type); });
        },
        this);
    // window.close() takes the page away and leaves the window open, empty. The view leaves the
    // window later, from the event loop, since WebKit still uses it after emitting this signal.
    connect(
        m_view, "close",
        [](WebKitWebView*, gpointer self) {
            auto* page = static_cast<PageView*>(self);
            if (page->m_close_source != 0) return;
            page->m_close_source = g_idle_add(
                [](gpointer self) -> gboolean {
                    auto* page = static_cast<PageView*>(self);
                    page->m_close_source = 0;
                    page->m_guard.run([page] { page->close_view(); });
                    return G_SOURCE_REMOVE;
                },
                page);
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
    if (m_close_source != 0) g_source_remove(m_close_source);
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
    if (!m_view || m_closed_view) return;
    m_closed_view = GObjectPtr<WebKitWebView>::retain(m_view);
    gtk_window_set_child(m_window, nullptr);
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

gboolean PageView::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // A middle click, or a click with Ctrl or Shift, asks for another window, which nothing
    // opens; every other navigation goes ahead.
    if (webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        (webkit_navigation_action_get_mouse_button(action) == 2 ||
         (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const auto named = m_download_names.find(uri ? uri : "");
    if (named == m_download_names.end()) return FALSE;
    const std::string name = std::move(named->second);
    m_download_names.erase(named);
    webkit_policy_decision_ignore(decision);
    start_download(uri, name, 0);
    return TRUE;
}

void PageView::start_download(const std::string& uri, const std::string& name, int attempt) {
    if (!m_view) return;
    const auto download =
        GObjectPtr<WebKitDownload>::adopt(webkit_web_view_download_uri(m_view, uri.c_str()));
    g_object_set_data_full(G_OBJECT(download.get()), "tansy-name", g_strdup(name.c_str()), g_free);
    g_object_set_data(G_OBJECT(download.get()), "tansy-attempt", GINT_TO_POINTER(attempt));
    connect(
        download.get(), "failed",
        [](WebKitDownload* download, GError* error, gpointer self) {
            auto* page = static_cast<PageView*>(self);
            page->m_guard.run([&] { page->retry_download(download, error); });
        },
        this);
}

// The network process may not know a blob the page made a moment ago; asking again shortly
// after finds it.
void PageView::retry_download(WebKitDownload* download, const GError* error) {
    const auto* name =
        static_cast<const char*>(g_object_get_data(G_OBJECT(download), "tansy-name"));
    const int attempt = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(download), "tansy-attempt"));
    const bool blob_not_found = error &&
                                error->domain == g_quark_from_static_string("WebKitBlobResource") &&
                                error->code == 1;
    if (!name || !blob_not_found || attempt >= kDownloadRetries) return;
    WebKitURIRequest* request = webkit_download_get_request(download);
    auto pending = std::make_unique<PendingDownload>(
        PendingDownload{this, webkit_uri_request_get_uri(request), name, attempt + 1});
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kDownloadRetryDelayMs,
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<PendingDownload*>(data);
            pending->page->m_guard.run([&] {
                pending->page->start_download(pending->uri, pending->name, pending->attempt);
            });
            return G_SOURCE_REMOVE;
        },
        pending.release(),
        [](gpointer data) {
            std::unique_ptr<PendingDownload>(static_cast<PendingDownload*>(data));
        });
}

gboolean PageView::deliver_drop(const GValue* value, double x, double y) {
    if (!m_view || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return FALSE;
    auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
    GSList* files = gdk_file_list_get_files(list);
    GVariantBuilder entries;
    g_variant_builder_init(&entries, G_VARIANT_TYPE_VARDICT);
    int count = 0;
    for (GSList* item = files; item; item = item->next) {
        GFile* file = G_FILE(item->data);
        gchar* raw_contents = nullptr;
        gsize size = 0;
        // A file that cannot be read ends the list there, as a failed read ends the page's own
        // handling of a list.
        if (!g_file_load_contents(file, nullptr, &raw_contents, &size, nullptr, nullptr)) break;
        const GCharPtr contents(raw_contents);
        const GCharPtr encoded(
            g_base64_encode(reinterpret_cast<const guchar*>(contents.get()), size));
        const GCharPtr path(g_file_get_path(file));
        const GCharPtr basename(g_file_get_basename(file));
        const GCharPtr name(path ? g_filename_display_basename(path.get())
                                 : g_strdup(basename.get()));
        GVariantBuilder entry;
        g_variant_builder_init(&entry, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&entry, "{sv}", "name", g_variant_new_string(name.get()));
        g_variant_builder_add(&entry, "{sv}", "data", g_variant_new_string(encoded.get()));
        const std::string key = std::to_string(count++);
        g_variant_builder_add(&entries, "{sv}", key.c_str(), g_variant_builder_end(&entry));
    }
    g_slist_free(files);

    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "files", g_variant_builder_end(&entries));
    g_variant_builder_add(&arguments, "{sv}", "x", g_variant_new_double(x));
    g_variant_builder_add(&arguments, "{sv}", "y", g_variant_new_double(y));
    webkit_web_view_call_async_javascript_function(m_view, kDeliverDrop, -1,
                                                   g_variant_builder_end(&arguments), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
    return TRUE;
}

void PageView::place_download(WebKitDownload* download, const char* suggested_name) {
    // Downloads the host started itself carry the name the page gave; others the engine's.
    const auto* own_name =
        static_cast<const char*>(g_object_get_data(G_OBJECT(download), "tansy-name"));
    const char* name = own_name ? own_name : suggested_name;
    const std::optional<std::filesystem::path> path =
        reserve_download(download_folder(), name ? name : "");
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
