#include "host.hpp"

#include "gobject.hpp"
#include "guard.hpp"
#include "page_view.hpp"
#include "renderer_choice.hpp"
#include "startup.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tansy::gtk {
namespace {

class App {
  public:
    App(ShellContext context, HostObserver* observer, GraphicsChoice graphics)
        : m_context(std::move(context)),
          m_observer(observer),
          m_graphics(std::move(graphics)),
          m_guard([this] { quit(); }) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    int run();

  private:
    void quit();
    void create_main_window();
    void set_window_icon();

    ShellContext m_context;
    HostObserver* m_observer;
    GraphicsChoice m_graphics;
    CallbackGuard m_guard;
    GObjectPtr<GtkApplication> m_app;
    GtkWindow* m_window = nullptr;  // owned by the application while it is open
    std::unique_ptr<PageView> m_page;
    std::vector<guint> m_signal_sources;
};

App::~App() {
    for (const guint source : m_signal_sources) g_source_remove(source);
    if (m_app) g_signal_handlers_disconnect_by_data(m_app.get(), this);
}

void App::quit() {
    if (m_app) g_application_quit(G_APPLICATION(m_app.get()));
}

int App::run() {
    RendererChoice renderer(m_graphics.toolkit_renderer);
    if (!gtk_init_check()) {
        const char* display = std::getenv("DISPLAY");
        throw SetupError(std::string("cannot open display") +
                         (display && *display ? std::string(": ") + display : std::string()));
    }
    renderer.settle();

    const std::string identifier(m_context.config.identity.identifier);
    // Every start is its own instance: a second start opens a second window rather than
    // handing over to the first.
    m_app = GObjectPtr<GtkApplication>::adopt(
        gtk_application_new(identifier.c_str(), G_APPLICATION_NON_UNIQUE));
    connect(
        m_app.get(), "activate",
        [](GtkApplication*, gpointer self) {
            auto* app = static_cast<App*>(self);
            app->m_guard.run([app] { app->create_main_window(); });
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
    m_guard.rethrow_held_fault();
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
    // GTK's own inspector (Ctrl+Shift+I, Ctrl+Shift+D) is a developer tool too, and stays shut.
    connect(
        window, "enable-debugging",
        [](GtkWindow* window, gboolean, gpointer) -> gboolean {
            g_signal_stop_emission_by_name(window, "enable-debugging");
            return TRUE;
        },
        nullptr);
    connect(
        window, "realize",
        [](GtkWidget*, gpointer self) {
            auto* app = static_cast<App*>(self);
            app->m_guard.run([app] { app->set_window_icon(); });
        },
        this);

    m_page = std::make_unique<PageView>(m_context, m_window, m_guard, m_graphics.engine_on_cpu);
    WebKitWebView* view = m_page->view();
    gtk_window_set_child(m_window, GTK_WIDGET(view));
    if (m_observer) {
        m_observer->on_main_window(m_window, view);
        connect(
            view, "load-changed",
            [](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                auto* app = static_cast<App*>(self);
                if (event != WEBKIT_LOAD_FINISHED) return;
                app->m_guard.run([app, view] { app->m_observer->on_load_finished(view); });
            },
            this);
    }

    m_page->load_start_page();
    if (config.visible) gtk_window_present(m_window);
    if (config.focus_when_made) gtk_widget_grab_focus(GTK_WIDGET(view));
}

void App::set_window_icon() {
    const WindowIcon& icon = m_context.icon;
    const GBytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
    const auto texture = GObjectPtr<GdkTexture>::adopt(
        gdk_memory_texture_new(WindowIcon::kWidth, WindowIcon::kHeight, GDK_MEMORY_R8G8B8A8,
                               bytes.get(), gsize{WindowIcon::kWidth} * 4));
    GList* list = g_list_append(nullptr, texture.get());
    gdk_toplevel_set_icon_list(GDK_TOPLEVEL(gtk_native_get_surface(GTK_NATIVE(m_window))), list);
    g_list_free(list);
}

}  // namespace

int run_app(ShellContext context, HostObserver* observer,
            const std::optional<GraphicsProbe>& graphics) {
    App app(std::move(context), observer,
            choose_graphics(graphics ? *graphics : system_graphics_probe()));
    return app.run();
}

}  // namespace tansy::gtk
