#include "host.hpp"

#include "gobject.hpp"
#include "guard.hpp"
#include "leak_check.hpp"
#include "page_view.hpp"
#include "renderer_choice.hpp"
#include "screen_reader_notice.hpp"
#include "startup.hpp"
#include "translation.hpp"

#include <glib-unix.h>

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tansy::gtk {
namespace {

// The application's key to the App that runs it, while there is one.
constexpr char kAppKey[] = "tansy-app";

// Asks the App to end, or ends the application's loop when no App runs it any more.
void ask_to_quit(GApplication* application);

// The quit signals have been blocked since the program began (hold_quit_signals), so one that came
// early is pending now. Once GLib's handler is in place they are let in: a pending one is taken
// at once and ends the loop as soon as it runs. The sources stay for the rest of the process, so
// that a signal during the teardown after the loop still meets a handler and not the default
// action; they reach the application through GLib's default instance, which is gone with it.
void take_quit_signals() {
    sigset_t quit;
    sigemptyset(&quit);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&quit, signal);
        g_unix_signal_add(
            signal,
            [](gpointer) -> gboolean {
                if (GApplication* app = g_application_get_default()) ask_to_quit(app);
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    }
    pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
}

class App {
  public:
    App(ShellContext context, HostObserver* observer, GraphicsChoice graphics,
        std::chrono::milliseconds save_grace, SaveTimes save_times,
        std::optional<ToolkitVersion> toolkit, ForeignPages foreign_pages)
        : m_context(std::move(context)),
          m_observer(observer),
          m_graphics(std::move(graphics)),
          m_save_grace(save_grace),
          m_save_times(save_times),
          m_toolkit(toolkit),
          m_foreign_pages(foreign_pages),
          m_guard([this] { quit(); }) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    int run();
    // A close of the window or a quit signal: the program ends once no save is running, or when
    // the grace time is up; a second request ends it at once.
    void request_quit();

  private:
    void request_quit_now();
    void quit();
    void make_main_window();
    void show_main_window();
    void set_window_icon();

    ShellContext m_context;
    HostObserver* m_observer;
    GraphicsChoice m_graphics;
    std::chrono::milliseconds m_save_grace;
    SaveTimes m_save_times;
    std::optional<ToolkitVersion> m_toolkit;
    ForeignPages m_foreign_pages;
    CallbackGuard m_guard;
    GObjectPtr<GtkApplication> m_app;
    GtkWindow* m_window = nullptr;  // owned by the application; cleared when destroyed
    std::unique_ptr<PageView> m_page;
    std::optional<ScreenReaderNotice> m_screen_reader;
    bool m_quitting = false;
    guint m_grace = 0;
};

App::~App() {
    if (m_grace != 0) g_source_remove(m_grace);
    if (m_app) g_object_set_data(G_OBJECT(m_app.get()), kAppKey, nullptr);
    // The window goes first, and the web view with it, so that the engine lets its processes go.
    if (m_window) gtk_window_destroy(m_window);
    if (m_window) {
        g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    }
    m_screen_reader.reset();
    m_page.reset();
    if (m_app) g_signal_handlers_disconnect_by_data(m_app.get(), this);
}

void App::quit() {
    if (m_app) g_application_quit(G_APPLICATION(m_app.get()));
}

void App::request_quit() {
    m_guard.run([this] { request_quit_now(); });
}

void App::request_quit_now() {
    if (m_quitting || !m_page || !m_page->saves().running()) {
        quit();
        return;
    }
    m_quitting = true;
    m_page->notices().post(NoticeBar::Kind::info,
                           tr("tansyfold closes as soon as the save has finished."));
    m_page->saves().when_idle([this] { quit(); });
    m_grace = g_timeout_add(
        static_cast<guint>(m_save_grace.count()),
        [](gpointer self) -> gboolean {
            auto* app = static_cast<App*>(self);
            app->m_grace = 0;
            app->m_guard.run([app] { app->quit(); });
            return G_SOURCE_REMOVE;
        },
        this);
}

int App::run() {
    take_quit_signals();
    // Never taken out again: the engine's processes start later and run GDK too. A user's own
    // value of any of them wins.
    for (const EnvironmentSetting& setting :
         gl_free_environment(m_graphics, gtk_get_minor_version())) {
        ::setenv(setting.name.c_str(), setting.value.c_str(), 0);
    }
    RendererChoice renderer(m_graphics.toolkit_renderer);
    bool display_opened = false;
    {
        const UncheckedAllocations driver_probe;
        display_opened = gtk_init_check();
    }
    if (!display_opened) {
        const char* display = std::getenv("DISPLAY");
        throw SetupError(std::string("cannot open display") +
                         (display && *display ? std::string(": ") + display : std::string()));
    }
    renderer.settle();

    // The page's load starts before the application is registered and activated: the engine's
    // web process, whose start is most of the time before the page can be painted, is started by
    // the load and comes up while the rest of the program does.
    make_main_window();

    const std::string identifier(m_context.config.identity.identifier);
    // Every start is its own instance: a second start opens a second window rather than
    // handing over to the first.
    m_app = GObjectPtr<GtkApplication>::adopt(
        gtk_application_new(identifier.c_str(), G_APPLICATION_NON_UNIQUE));
    connect(
        m_app.get(), "activate",
        [](GtkApplication*, gpointer self) {
            auto* app = static_cast<App*>(self);
            app->m_guard.run([app] { app->show_main_window(); });
        },
        this);

    g_object_set_data(G_OBJECT(m_app.get()), kAppKey, this);

    GError* raw_error = nullptr;
    if (!g_application_register(G_APPLICATION(m_app.get()), nullptr, &raw_error)) {
        const GErrorPtr error(raw_error);
        throw AppBuildError(error ? error->message : "cannot register the application");
    }

    const int status = g_application_run(G_APPLICATION(m_app.get()), 0, nullptr);
    m_guard.rethrow_held_fault();
    return status;
}

void App::make_main_window() {
    const WindowConfig& config = m_context.config.main_window();
    // Made before there is an application to hold it, which it joins once activated.
    GtkWidget* window = GTK_WIDGET(g_object_new(GTK_TYPE_APPLICATION_WINDOW, nullptr));
    m_window = GTK_WINDOW(window);
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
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

    m_page = std::make_unique<PageView>(m_context, m_window, m_guard, m_graphics.engine_on_cpu,
                                        m_save_times, m_foreign_pages);
    // Closing the window while a save runs waits for it, as a quit signal does.
    connect(
        window, "close-request",
        [](GtkWindow*, gpointer self) -> gboolean {
            auto* app = static_cast<App*>(self);
            return app->m_guard.run_or<gboolean>(FALSE, [app]() -> gboolean {
                if (app->m_quitting || !app->m_page->saves().running()) return FALSE;
                app->request_quit();
                return TRUE;
            });
        },
        this);
    WebKitWebView* view = m_page->view();
    gtk_window_set_child(m_window, m_page->widget());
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
    // Only its answer is needed, and later: it goes after the load, off the page's way.
    m_screen_reader.emplace(m_toolkit.value_or(running_toolkit_version()), m_page->notices(),
                            m_guard);
}

void App::show_main_window() {
    if (!m_window) return;
    const WindowConfig& config = m_context.config.main_window();
    gtk_window_set_application(m_window, m_app.get());
    if (config.visible) gtk_window_present(m_window);
    if (config.focus_when_made && m_page->view()) {
        gtk_widget_grab_focus(GTK_WIDGET(m_page->view()));
    }
}

void ask_to_quit(GApplication* application) {
    auto* app = static_cast<App*>(g_object_get_data(G_OBJECT(application), kAppKey));
    if (!app) {
        g_application_quit(application);
        return;
    }
    app->request_quit();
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

struct ProcessState {
    char state = 0;
    pid_t parent = 0;
};

std::optional<ProcessState> process_state(pid_t pid) {
    // "pid (comm) state ppid ..."; comm may hold spaces and parentheses.
    gchar* raw = nullptr;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    if (!g_file_get_contents(path.c_str(), &raw, nullptr, nullptr)) return std::nullopt;
    const GCharPtr stat(raw);
    const char* end = std::strrchr(stat.get(), ')');
    ProcessState result;
    long parent = 0;
    if (!end || std::sscanf(end + 1, " %c %ld", &result.state, &parent) != 2) return std::nullopt;
    result.parent = static_cast<pid_t>(parent);
    return result;
}

// Processes this one started, and those they started in turn, that have not ended (a zombie has).
std::vector<pid_t> running_descendants() {
    std::map<pid_t, ProcessState> all;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (const auto state = process_state(pid)) all.emplace(pid, *state);
    }
    std::vector<pid_t> found{getpid()};
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (const auto& [pid, state] : all) {
            if (state.parent == found[i]) found.push_back(pid);
        }
    }
    found.erase(found.begin());
    std::erase_if(found, [&](pid_t pid) { return all[pid].state == 'Z'; });
    return found;
}

bool still_running(pid_t pid) {
    const auto state = process_state(pid);
    return state && state->state != 'Z';
}

// The web engine's processes end once their connections to this process close, which the
// teardown of the application brings about, but on their own time; waiting for them here means
// none outlives the program. One still there after a grace period is asked to end, and then
// made to.
void await_engine_processes() {
    constexpr gint64 kAskAfterUs = G_USEC_PER_SEC;
    constexpr gint64 kKillAfterUs = gint64{5} * G_USEC_PER_SEC;
    const gint64 start = g_get_monotonic_time();
    bool asked = false;
    // Taken now, while the tree is whole: a helper whose parent ends goes to another parent.
    std::vector<pid_t> children = running_descendants();
    for (; !children.empty();
         std::erase_if(children, [](pid_t pid) { return !still_running(pid); })) {
        const gint64 waited = g_get_monotonic_time() - start;
        if (waited > kKillAfterUs + G_USEC_PER_SEC) return;
        if (waited > kKillAfterUs) {
            for (const pid_t child : children) kill(child, SIGKILL);
        } else if (waited > kAskAfterUs && !asked) {
            for (const pid_t child : children) kill(child, SIGTERM);
            asked = true;
        }
        // The loop is not run here: what is left of the engine after the teardown may no longer
        // take its callbacks.
        g_usleep(2000);
    }
}

}  // namespace

void hold_quit_signals() {
    sigset_t quit;
    sigemptyset(&quit);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&quit, signal);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);
}

int run_app(ShellContext context, HostObserver* observer, HostSettings settings) {
    int status = 0;
    {
        App app(std::move(context), observer,
                choose_graphics(settings.graphics ? *settings.graphics : system_graphics_probe()),
                settings.save_grace,
                {.stall = settings.save_stall,
                 .progress_after = settings.save_progress_after,
                 .end_shown_for = settings.save_end_shown_for},
                settings.toolkit, settings.foreign_pages);
        status = app.run();
    }
    await_engine_processes();
    return status;
}

}  // namespace tansy::gtk
