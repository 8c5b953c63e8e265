#include "page_view.hpp"

#include "downloads.hpp"
#include "page_serving.hpp"
#include "startup.hpp"

#include <glib/gstdio.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>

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
// anchor clicks, and the engine's own fetch of a blob address can reach the network process
// before the page's blob itself does (a large blob's bytes travel there first), by which time
// the page may have revoked the address. So the page's blob downloads never go through the
// engine: this hook, run before any script of the page, keeps its own reference to each blob the
// page makes an address for, and when a download anchor for one is clicked it hands the bytes to
// the host in chunks, each answered before the next is sent, so that neither the page's timing
// nor the blob's size matters and memory stays bounded.
constexpr char kSaveHook[] = R"JS((() => {
    const host = window.webkit.messageHandlers.tansySave;
    const chunkBytes = 4 * 1024 * 1024;
    const blobs = new Map();
    const createURL = URL.createObjectURL;
    const revokeURL = URL.revokeObjectURL;
    URL.createObjectURL = function (object) {
        const url = createURL.call(URL, object);
        if (object instanceof Blob) blobs.set(url, object);
        return url;
    };
    URL.revokeObjectURL = function (url) {
        blobs.delete(String(url));
        return revokeURL.call(URL, url);
    };
    const base64Of = blob => new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result.slice(reader.result.indexOf(',') + 1));
        reader.onerror = () => reject(reader.error);
        reader.readAsDataURL(blob);
    });
    const save = async (blob, name) => {
        const id = await host.postMessage({op: 'begin', name, size: blob.size});
        if (!id) return;
        try {
            for (let at = 0; at < blob.size; at += chunkBytes) {
                const base64 = await base64Of(blob.slice(at, at + chunkBytes));
                if (!await host.postMessage({op: 'chunk', id, base64})) return;
            }
        } catch (failure) {
            host.postMessage({op: 'abort', id, reason: String(failure)});
            return;
        }
        host.postMessage({op: 'end', id});
    };
    const click = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function () {
        const blob = this.hasAttribute('download') ? blobs.get(this.href) : undefined;
        if (!blob) return click.call(this);
        blobs.delete(this.href);
        save(blob, this.download);
    };
})();)JS";

// The bar over the top of the page that tells the user what went wrong with a save: it covers
// no more of the page than its text needs, takes no focus and goes with its close button.
constexpr char kBannerStyle[] = R"CSS(
revealer#save-problem > box {
    background-color: #8c2318;
    color: #ffffff;
    padding: 8px 8px 8px 14px;
    box-shadow: 0 2px 6px rgba(0, 0, 0, 0.4);
}
revealer#save-problem label { color: #ffffff; }
revealer#save-problem button { color: #ffffff; min-width: 24px; min-height: 24px; }
)CSS";

// Files begun within this time of the first file of a save belong to that save: the page hands
// out both of its files in one click.
constexpr gint64 kSaveGroupingUs = G_USEC_PER_SEC;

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

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Writes all of `bytes`, or gives the system's reason.
std::error_code write_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::string text_property(JSCValue* object, const char* name) {
    const auto value = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    if (!jsc_value_is_string(value.get())) return {};
    const GCharPtr text(jsc_value_to_string(value.get()));
    return text ? text.get() : "";
}

double number_property(JSCValue* object, const char* name) {
    const auto value = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    return jsc_value_is_number(value.get()) ? jsc_value_to_double(value.get()) : -1;
}

}  // namespace

EngineFolders engine_folders(std::string_view identifier) {
    return {std::filesystem::path(g_get_user_data_dir()) / identifier,
            std::filesystem::path(g_get_user_cache_dir()) / identifier};
}

std::vector<std::filesystem::path> download_folders() {
    std::vector<std::filesystem::path> folders;
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (folder && *folder) folders.emplace_back(folder);
    const std::filesystem::path home = g_get_home_dir();
    if (folders.empty() || folders.front() != home) folders.push_back(home);
    return folders;
}

SaveFile::~SaveFile() {
    if (fd >= 0) ::close(fd);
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
    webkit_user_content_manager_register_script_message_handler_with_reply(m_scripts.get(),
                                                                           "tansySave", nullptr);
    connect(
        m_scripts.get(), "script-message-with-reply-received::tansySave",
        [](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
           gpointer self) -> gboolean {
            auto* page = static_cast<PageView*>(self);
            return page->m_guard.run_or<gboolean>(FALSE, [&] {
                page->on_save_message(message, reply);
                return TRUE;
            });
        },
        this);
    WebKitUserScript* hook =
        webkit_user_script_new(kSaveHook, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
    make_banner();
    // A page that goes away mid-save leaves nothing half written.
    connect(
        m_view, "load-changed",
        [](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
            if (event == WEBKIT_LOAD_STARTED) static_cast<PageView*>(self)->abandon_saves();
        },
        this);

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
    abandon_saves();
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
    gtk_overlay_set_child(m_overlay, nullptr);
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
    return FALSE;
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

void PageView::make_banner() {
    m_overlay = GTK_OVERLAY(gtk_overlay_new());
    gtk_overlay_set_child(m_overlay, GTK_WIDGET(m_view));

    m_banner = GTK_REVEALER(gtk_revealer_new());
    gtk_widget_set_name(GTK_WIDGET(m_banner), "save-problem");
    gtk_revealer_set_transition_type(m_banner, GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    gtk_widget_set_valign(GTK_WIDGET(m_banner), GTK_ALIGN_START);
    gtk_widget_set_halign(GTK_WIDGET(m_banner), GTK_ALIGN_FILL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    m_banner_text = GTK_LABEL(gtk_label_new(nullptr));
    gtk_label_set_wrap(m_banner_text, TRUE);
    gtk_label_set_xalign(m_banner_text, 0);
    // The path and the reason can be copied out.
    gtk_label_set_selectable(m_banner_text, TRUE);
    gtk_widget_set_hexpand(GTK_WIDGET(m_banner_text), TRUE);
    gtk_widget_set_focusable(GTK_WIDGET(m_banner_text), FALSE);
    GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic");
    gtk_button_set_has_frame(GTK_BUTTON(close), FALSE);
    gtk_widget_set_tooltip_text(close, "Dismiss");
    gtk_widget_set_valign(close, GTK_ALIGN_START);
    gtk_widget_set_focusable(close, FALSE);
    connect(
        close, "clicked",
        [](GtkButton*, gpointer banner) {
            gtk_revealer_set_reveal_child(GTK_REVEALER(banner), FALSE);
        },
        m_banner);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(m_banner_text));
    gtk_box_append(GTK_BOX(box), close);
    gtk_revealer_set_child(m_banner, box);
    gtk_overlay_add_overlay(m_overlay, GTK_WIDGET(m_banner));

    m_banner_style = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(m_banner_style.get(), kBannerStyle, -1);
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(m_window)),
                                               GTK_STYLE_PROVIDER(m_banner_style.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

std::shared_ptr<PageView::Save> PageView::current_save() {
    const gint64 now = g_get_monotonic_time();
    if (!m_save || now - m_save->started_us > kSaveGroupingUs) {
        m_save = std::make_shared<Save>();
        m_save->started_us = now;
        m_save->number = ++m_saves_made;
    }
    return m_save;
}

void PageView::tell(const Save& save, bool new_failure) {
    if (!save.report.has_failures()) return;
    // A file of the save that landed after the message came updates it, but does not bring a
    // message the user has closed back.
    if (!new_failure) {
        if (m_banner_save == save.number) {
            gtk_label_set_text(m_banner_text, save.report.message().c_str());
        }
        return;
    }
    gtk_label_set_text(m_banner_text, save.report.message().c_str());
    if (m_banner_save != save.number) {
        // Another save's problem comes in as a new message, even over an older one still shown.
        m_banner_save = save.number;
        gtk_revealer_set_reveal_child(m_banner, FALSE);
    }
    gtk_revealer_set_reveal_child(m_banner, TRUE);
}

void PageView::on_save_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    JSCContext* js = jsc_value_get_context(message);
    const auto answer = [&](const GObjectPtr<JSCValue>& value) {
        webkit_script_message_reply_return_value(reply, value.get());
    };
    const std::string op = text_property(message, "op");
    if (op == "begin") {
        const double size = number_property(message, "size");
        answer(GObjectPtr<JSCValue>::adopt(
            jsc_value_new_number(js, begin_save(text_property(message, "name"),
                                                size < 0 ? 0 : static_cast<std::uint64_t>(size)))));
        return;
    }
    const double number = number_property(message, "id");
    const auto file = m_files.find(number < 0 ? 0 : static_cast<unsigned>(number));
    if (file == m_files.end()) {
        answer(GObjectPtr<JSCValue>::adopt(jsc_value_new_boolean(js, FALSE)));
        return;
    }
    std::error_code error;
    if (op == "chunk") {
        // Base64: the message channel turns typed arrays into plain objects, one property per
        // byte, but carries text as it is.
        std::string text = text_property(message, "base64");
        gsize length = 0;
        const auto* data = g_base64_decode_inplace(text.data(), &length);
        if (file->second.written + length > file->second.size) {
            error = std::make_error_code(std::errc::file_too_large);
        } else {
            error = write_all(file->second.fd, {reinterpret_cast<const std::byte*>(data), length});
            file->second.written += length;
        }
        if (!error) {
            answer(GObjectPtr<JSCValue>::adopt(jsc_value_new_boolean(js, TRUE)));
            return;
        }
    } else if (op == "end") {
        if (file->second.written != file->second.size) {
            error = std::make_error_code(std::errc::io_error);
        } else if (::close(std::exchange(file->second.fd, -1)) != 0) {
            error = last_error();
        } else {
            file->second.save->report.saved(file->second.name);
            tell(*file->second.save, false);
            m_files.erase(file);
            answer(GObjectPtr<JSCValue>::adopt(jsc_value_new_boolean(js, TRUE)));
            return;
        }
    } else {
        error = std::make_error_code(std::errc::io_error);
    }
    fail_file(file->first, error);
    answer(GObjectPtr<JSCValue>::adopt(jsc_value_new_boolean(js, FALSE)));
}

unsigned PageView::begin_save(const std::string& suggested, std::uint64_t size) {
    const std::shared_ptr<Save> save = current_save();
    const std::string name = safe_download_name(suggested);
    save->report.add(name);
    const std::vector<std::filesystem::path> folders = download_folders();
    Reservation reservation = reserve_download(folders, suggested);
    if (reservation.path.empty()) {
        save->report.failed(name, std::move(reservation.failures));
        tell(*save, true);
        return 0;
    }
    SaveFile file;
    file.name = name;
    file.path = reservation.path;
    file.size = size;
    file.save = save;
    file.fd = ::open(file.path.c_str(), O_WRONLY | O_CLOEXEC);
    std::error_code error;
    if (file.fd < 0) error = last_error();
    // Claiming the whole size first fails a save that cannot fit before any of it is written;
    // where the file system cannot claim space ahead, the writes find out instead.
    if (!error && size > 0 && ::fallocate(file.fd, 0, 0, static_cast<off_t>(size)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        error = last_error();
    }
    const unsigned id = ++m_files_made;
    m_files.emplace(id, std::move(file));
    if (error) {
        fail_file(id, error);
        return 0;
    }
    return id;
}

void PageView::fail_file(unsigned id, std::error_code error) {
    const auto file = m_files.find(id);
    if (file == m_files.end()) return;
    SaveFile& failed = file->second;
    if (failed.fd >= 0) ::close(std::exchange(failed.fd, -1));
    std::error_code ignored;
    std::filesystem::remove(failed.path, ignored);
    failed.save->report.failed(failed.name, {{failed.path.parent_path(), error}});
    tell(*failed.save, true);
    m_files.erase(file);
}

void PageView::abandon_saves() {
    for (auto& [id, file] : m_files) {
        if (file.fd >= 0) ::close(std::exchange(file.fd, -1));
        std::error_code ignored;
        std::filesystem::remove(file.path, ignored);
    }
    m_files.clear();
}

void PageView::place_download(WebKitDownload* download, const char* suggested_name) {
    const std::shared_ptr<Save> save = current_save();
    const std::string name = safe_download_name(suggested_name ? suggested_name : "");
    save->report.add(name);
    Reservation reservation = reserve_download(download_folders(), name);
    if (reservation.path.empty()) {
        webkit_download_cancel(download);
        save->report.failed(name, std::move(reservation.failures));
        tell(*save, true);
        return;
    }
    // The empty file made to reserve the name is ours to replace.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, reservation.path.c_str());
    auto record = std::make_unique<EngineDownload>(
        EngineDownload{.page = this, .save = save, .name = name, .path = reservation.path});
    g_object_set_data_full(G_OBJECT(download), "tansy-download", record.release(), [](gpointer p) {
        std::unique_ptr<EngineDownload>(static_cast<EngineDownload*>(p));
    });
    connect(
        download, "failed",
        [](WebKitDownload* download, GError* error, gpointer) {
            auto* record = static_cast<EngineDownload*>(
                g_object_get_data(G_OBJECT(download), "tansy-download"));
            if (!record) return;
            // A download that fails leaves nothing half written behind.
            std::error_code ignored;
            std::filesystem::remove(record->path, ignored);
            record->page->m_guard.run([&] {
                record->save->report.failed(
                    record->name,
                    {{record->path.parent_path(), std::make_error_code(std::errc::io_error),
                      error ? error->message : ""}});
                record->page->tell(*record->save, true);
            });
        },
        nullptr);
    connect(
        download, "finished",
        [](WebKitDownload* download, gpointer) {
            auto* record = static_cast<EngineDownload*>(
                g_object_get_data(G_OBJECT(download), "tansy-download"));
            if (!record) return;
            record->save->report.saved(record->name);
            record->page->tell(*record->save, false);
        },
        nullptr);
}

}  // namespace tansy::gtk
