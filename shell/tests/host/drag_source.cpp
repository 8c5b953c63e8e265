// Test-only: a window that offers the files named on its command line for dragging, the way a
// file manager does, so that host tests can drop real files on the program from another client.
//   drag-source <file>...
// Prints "ready" once its window is shown.
#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

namespace {

struct Source {
    std::vector<GFile*> files;
};

GdkContentProvider* prepare(GtkDragSource*, double, double, gpointer data) {
    const auto* source = static_cast<Source*>(data);
    GdkFileList* list = gdk_file_list_new_from_array(const_cast<GFile**>(source->files.data()),
                                                     source->files.size());
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GDK_TYPE_FILE_LIST);
    g_value_take_boxed(&value, list);
    GdkContentProvider* provider = gdk_content_provider_new_for_value(&value);
    g_value_unset(&value);
    return provider;
}

// The drag's life on standard error, so that a test whose drop never came can say why.
void began(GtkDragSource*, GdkDrag*, gpointer) {
    std::fputs("drag began\n", stderr);
}

gboolean cancelled(GtkDragSource*, GdkDrag*, GdkDragCancelReason reason, gpointer) {
    std::fprintf(stderr, "drag cancelled: %s\n",
                 reason == GDK_DRAG_CANCEL_NO_TARGET        ? "no target"
                 : reason == GDK_DRAG_CANCEL_USER_CANCELLED ? "user cancelled"
                                                            : "error");
    return FALSE;
}

void ended(GtkDragSource*, GdkDrag*, gboolean, gpointer) {
    std::fputs("drag ended\n", stderr);
}

void activate(GtkApplication* app, gpointer data) {
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "drag-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    GtkWidget* label = gtk_label_new("drag me");
    gtk_window_set_child(GTK_WINDOW(window), label);
    GtkDragSource* drag = gtk_drag_source_new();
    gtk_drag_source_set_actions(drag, GDK_ACTION_COPY);
    g_signal_connect(drag, "prepare", G_CALLBACK(prepare), data);
    g_signal_connect(drag, "drag-begin", G_CALLBACK(began), nullptr);
    g_signal_connect(drag, "drag-cancel", G_CALLBACK(cancelled), nullptr);
    g_signal_connect(drag, "drag-end", G_CALLBACK(ended), nullptr);
    gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(drag));
    gtk_window_present(GTK_WINDOW(window));
    std::puts("ready");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Source source;
    for (int i = 1; i < argc; ++i) source.files.push_back(g_file_new_for_path(argv[i]));
    GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), &source);
    const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
    g_object_unref(app);
    for (GFile* file : source.files) g_object_unref(file);
    return status;
}
