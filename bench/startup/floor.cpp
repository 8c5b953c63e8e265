// The floor for start-up: the least a GTK 4 + WebKitGTK 6.0 program does to show the page in an
// 800 x 600 window, with the page's plain bytes compiled in and served through a custom scheme.
//   floor [--mark]   --mark: print "script <CLOCK_MONOTONIC ns>" once the page's script has run
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstring>
#include <ctime>

// The page as it is served, not compressed: nothing to decode on the way.
extern "C" const char floor_page[], floor_page_end[];
__asm__(".section .rodata\n.global floor_page\nfloor_page:\n.incbin \"" FLOOR_PAGE_FILE
        "\"\n"
        ".global floor_page_end\nfloor_page_end:\n.previous\n");

static bool mark = false;

static void serve(WebKitURISchemeRequest* request, gpointer) {
    GBytes* bytes = g_bytes_new_static(floor_page, floor_page_end - floor_page);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, g_bytes_get_size(bytes), "text/html");
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

static void script_ran(WebKitUserContentManager*, JSCValue*, gpointer) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("script %lld\n", now.tv_sec * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
}

static void activate(GtkApplication* app, gpointer) {
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    webkit_web_context_register_uri_scheme(webkit_web_view_get_context(view), "tansy", serve,
                                           nullptr, nullptr);
    if (mark) {
        // DOMContentLoaded comes after the page's inline script at the end of its body.
        WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(view);
        webkit_user_content_manager_register_script_message_handler(scripts, "mark", nullptr);
        g_signal_connect(scripts, "script-message-received::mark", G_CALLBACK(script_ran), nullptr);
        WebKitUserScript* script = webkit_user_script_new(
            "document.addEventListener('DOMContentLoaded',"
            " () => window.webkit.messageHandlers.mark.postMessage(1));",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            nullptr, nullptr);
        webkit_user_content_manager_add_script(scripts, script);
        webkit_user_script_unref(script);
    }
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "tansy://localhost/index.html");
    gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
    mark = argc > 1 && std::strcmp(argv[1], "--mark") == 0;
    GtkApplication* app = gtk_application_new("org.tansyfold.floor", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
    const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
    g_object_unref(app);
    return status;
}
