#include "host.hpp"

#include "gobject.hpp"
#include "lib.hpp"
#include "page_serving.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace tansy::gtk {
namespace {

class App {
  public:
    App(ShellContext context, HostObserver* observer)
        : m_context(std::move(context)), m_observer(observer) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    int run();

  private:
    // Runs `action`; a fault is held and the loop asked to stop, so that no exception ever
    // crosses GLib's C frames.
    template <typename Action>
    void guard(Action&& action) noexcept;

    void quit();
    void create_main_window();
    GtkWidget* create_web_view();
    void serve(WebKitURISchemeRequest* request);
    void set_window_icon();

    ShellContext m_context;
    HostObserver* m_observer;
    GObjectPtr<GtkApplication> m_app;
    GObjectPtr<WebKitWebContext> m_web_context;
    GtkWindow* m_window = nullptr;  // owned by the application while it is open
    WebKitWebView* m_view = nullptr;
    std::vector<guint> m_signal_sources;
    std::exception_ptr m_fault;
};

template <typename Action>
void App::guard(Action&& action) noexcept {
    try {
        action();
    } catch (...) {
        if (!m_fault) m_fault = std::current_exception();
        quit();
    }
}

App::~App() {
    for (const guint source : m_signal_sources) g_source_remove(source);
    if (m_app) g_signal_handlers_disconnect_by_data(m_app.get(), this);
}

void App::quit() {
    if (m_app) g_application_quit(G_APPLICATION(m_app.get()));
}

int App::run() {
    if (!gtk_init_check()) {
        const char* display = std::getenv("DISPLAY");
        throw SetupError(std::string("cannot open display") +
                         (display && *display ? std::string(": ") + display : std::string()));
    }

    const std::string identifier(m_context.config.identity.identifier);
    // Every start is its own instance: a second start opens a second window rather than
    // handing over to the first.
    m_app = GObjectPtr<GtkApplication>::adopt(
        gtk_application_new(identifier.c_str(), G_APPLICATION_NON_UNIQUE));
    connect(
        m_app.get(), "activate",
        [](GtkApplication*, gpointer self) {
            auto* app = static_cast<App*>(self);
            app->guard([app] { app->create_main_window(); });
        },
        this);

    GError* raw_error = nullptr;
    if (!g_application_register(G_APPLICATION(m_app.get()), nullptr, &raw_error)) {
        const GErrorPtr error(raw_error);
        throw AppBuildError(error ? error->message : "cannot register the application");
    }

    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        m_signal_sources.push_back(g_unix_signal_add(
            signal,
            [](gpointer self) -> gboolean {
                static_cast<App*>(self)->quit();
                return G_SOURCE_CONTINUE;
            },
            this));
    }

    const int status = g_application_run(G_APPLICATION(m_app.get()), 0, nullptr);
    if (m_fault) std::rethrow_exception(m_fault);
    return status;
}

void App::create_main_window() {
    const WindowConfig& config = m_context.config.main_window();
    GtkWidget* window = gtk_application_window_new(m_app.get());
    m_window = GTK_WINDOW(window);
    const std::string title(config.title);
    gtk_window_set_title(m_window, title.c_str());
    gtk_window_set_default_size(m_window, static_cast<int>(config.inner_size.width),
                                static_cast<int>(config.inner_size.height));
    gtk_window_set_resizable(m_window, config.resizable);
    gtk_window_set_decorated(m_window, config.system_frame);
    gtk_window_set_deletable(m_window, config.closable);
    connect(
        window, "realize",
        [](GtkWidget*, gpointer self) {
            auto* app = static_cast<App*>(self);
            app->guard([app] { app->set_window_icon(); });
        },
        this);

    GtkWidget* view = create_web_view();
    gtk_window_set_child(m_window, view);
    if (m_observer) m_observer->on_main_window(m_window, m_view);

    const std::string start =
        std::string(m_context.page_origin()) + "/" + std::string(config.start_page);
    webkit_web_view_load_uri(m_view, start.c_str());
    if (config.visible) gtk_window_present(m_window);
    if (config.focus_when_made) gtk_widget_grab_focus(view);
}

GtkWidget* App::create_web_view() {
    m_web_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    const std::string scheme(m_context.config.origin.page_protocol);
    webkit_web_context_register_uri_scheme(
        m_web_context.get(), scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
            auto* app = static_cast<App*>(self);
            app->guard([app, request] { app->serve(request); });
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(), nullptr));
    m_view = WEBKIT_WEB_VIEW(view);
    connect(
        view, "load-changed",
        [](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
            auto* app = static_cast<App*>(self);
            if (event == WEBKIT_LOAD_FINISHED && app->m_observer) {
                app->guard([app, view] { app->m_observer->on_load_finished(view); });
            }
        },
        this);
    return view;
}

void App::serve(WebKitURISchemeRequest* request) {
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

void App::set_window_icon() {
    const WindowIcon& icon = m_context.icon;
    const GBytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
    const auto texture = GObjectPtr<GdkTexture>::adopt(
        gdk_memory_texture_new(WindowIcon::kWidth, WindowIcon::kHeight, GDK_MEMORY_R8G8B8A8,
                               bytes.get(), WindowIcon::kWidth * 4));
    GList* list = g_list_append(nullptr, texture.get());
    gdk_toplevel_set_icon_list(GDK_TOPLEVEL(gtk_native_get_surface(GTK_NATIVE(m_window))), list);
    g_list_free(list);
}

}  // namespace

int run_app(ShellContext context, HostObserver* observer) {
    App app(std::move(context), observer);
    return app.run();
}

}  // namespace tansy::gtk
