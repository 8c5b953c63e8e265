// The program as built, with a line written for each step of its start-up that the UI process
// takes, for the start-up benchmark's timeline:
//
//   mark <CLOCK_MONOTONIC ns> ui <what>
//
// on the standard output. The steps are seen from outside the program's code, through GLib's
// signal emission hooks on the toolkit's and the engine's own signals, so they stay where they
// are whatever order the program makes its parts in. It runs beside the benchmark's own web
// process extension (timeline_extension.cpp), which marks the web process's steps on the same
// output. Built for the benchmark only, never shipped.
#include "host.hpp"
#include "startup.hpp"
#include "translation.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

long long now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

void mark(std::string_view what) {
    std::string line = "mark " + std::to_string(now_ns()) + " ui ";
    line += what;
    line += '\n';
    [[maybe_unused]] const ssize_t written = write(1, line.data(), line.size());
}

// Marks each emission of `signal` of `type` as `what`, the first `times` of them.
void hook(GType type, const char* signal, const char* what, int times = 1) {
    g_type_class_ref(type);
    struct Hook {
        std::string what;
        int left;
    };
    const guint id = g_signal_lookup(signal, type);
    if (id == 0) {
        mark(std::string("no signal ") + signal);
        return;
    }
    g_signal_add_emission_hook(
        id, 0,
        [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
            auto* hook = static_cast<Hook*>(data);
            mark(hook->what);
            return --hook->left > 0;
        },
        std::make_unique<Hook>(Hook{what, times}).release(),
        [](gpointer data) { std::unique_ptr<Hook>(static_cast<Hook*>(data)); });
}

void hook_load_changes() {
    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_signal_add_emission_hook(
        g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0,
        [](GSignalInvocationHint*, guint, const GValue* values, gpointer) -> gboolean {
            const auto event = static_cast<WebKitLoadEvent>(g_value_get_enum(&values[1]));
            static constexpr const char* kNames[] = {"load started", "load redirected",
                                                     "load committed (first bytes of the page)",
                                                     "load finished"};
            mark(kNames[event]);
            return event != WEBKIT_LOAD_FINISHED;
        },
        nullptr, nullptr);
    g_signal_add_emission_hook(
        g_signal_lookup("resource-load-started", WEBKIT_TYPE_WEB_VIEW), 0,
        [](GSignalInvocationHint*, guint, const GValue* values, gpointer) -> gboolean {
            auto* request = static_cast<WebKitURIRequest*>(g_value_get_object(&values[2]));
            const std::string uri = webkit_uri_request_get_uri(request);
            mark("resource load started: " + uri.substr(0, 60));
            return TRUE;
        },
        nullptr, nullptr);
}

// Marks the end of the construction of the first object of `type` (its construct properties set,
// and the first of the toolkit's widgets its classes and theme loaded), by wrapping the class's own
// construction step: the program's steps between the display and the load are seen without a
// mark in its code. The class is made now, so the types the program makes keep their own step.
template <const char* What>
void mark_first_made(GType type) {
    static void (*original)(GObject*) = nullptr;
    static bool marked = false;
    auto* object_class = G_OBJECT_CLASS(g_type_class_ref(type));
    original = object_class->constructed;
    object_class->constructed = [](GObject* object) {
        if (original) original(object);
        if (!marked) mark(What);
        marked = true;
    };
}

constexpr char kWindowMade[] = "main window made (the toolkit's first widget: classes and theme)";
constexpr char kSessionMade[] = "network session made (the network process asked for)";
constexpr char kContextMade[] = "web context made";
constexpr char kScriptsMade[] = "user content manager made (the host's scripts follow)";
constexpr char kViewMade[] = "web view made";

// The toolkit and the engine are set up once the display is open; the hooks on their signals go
// in then, before the program makes anything of theirs.
void hook_after_display_opened() {
    mark_first_made<kWindowMade>(GTK_TYPE_APPLICATION_WINDOW);
    mark_first_made<kSessionMade>(WEBKIT_TYPE_NETWORK_SESSION);
    mark_first_made<kContextMade>(WEBKIT_TYPE_WEB_CONTEXT);
    mark_first_made<kScriptsMade>(WEBKIT_TYPE_USER_CONTENT_MANAGER);
    mark_first_made<kViewMade>(WEBKIT_TYPE_WEB_VIEW);
    hook(GTK_TYPE_APPLICATION, "startup", "application registered (startup)");
    hook(GTK_TYPE_APPLICATION, "activate", "application activated");
    hook(WEBKIT_TYPE_WEB_CONTEXT, "initialize-web-process-extensions",
         "web process launch asked (initialize-web-process-extensions)");
    hook(GTK_TYPE_WINDOW, "realize", "a window realized");
    hook(GTK_TYPE_WINDOW, "map", "a window mapped");
    hook(WEBKIT_TYPE_WEB_VIEW, "realize", "web view realized");
    hook(WEBKIT_TYPE_WEB_VIEW, "map", "web view mapped");
    hook(GDK_TYPE_FRAME_CLOCK, "after-paint", "a frame of the UI process drawn", 6);
    hook_load_changes();
}

void hold_before_libraries(int, char**, char**) {
    tansy::gtk::hold_quit_signals();
}
[[gnu::used, gnu::section(".preinit_array")]] void (*const kHoldBeforeLibraries)(
    int, char**, char**) = hold_before_libraries;

}  // namespace

int main() {
    mark("main");
    g_type_class_ref(GDK_TYPE_DISPLAY_MANAGER);
    g_signal_add_emission_hook(
        g_signal_lookup("display-opened", GDK_TYPE_DISPLAY_MANAGER), 0,
        [](GSignalInvocationHint*, guint, const GValue*, gpointer) -> gboolean {
            mark("display opened (gtk_init)");
            hook_after_display_opened();
            return FALSE;
        },
        nullptr, nullptr);
    tansy::use_user_language();
    std::exit(tansy::run_shell([](tansy::ShellContext context) {
        mark("context built");
        return tansy::gtk::run_app(std::move(context));
    }));
}
