/*
 * Catches files dropped on the window, loads them into memory and replays the drop inside the page
 * as script-made drag events. The GTK signal passes through the guard into deliver(), which packs
 * names and base64 contents into a dictionary that kDeliverDrop turns back into File objects. The
 * view is held weakly, and a drop that comes after its destruction is declined.
 */
#include "drops.hpp"

#include "gobject.hpp"

#include <string>

namespace tansy::gtk {
namespace {

// Runs as the body of an async function that sees the dictionary's entries as files, x and y. Keys
// are compared as numbers, so file 10 follows file 9 and not file 1. Promise.all keeps that order
// while the decoding overlaps. The three events share one DataTransfer and go to the element under
// the pointer, or to the body where there is none.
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

}  // namespace

FileDrops::FileDrops(GtkWindow* window, WebKitWebView* view, CallbackGuard& guard)
    : m_view(view), m_guard(guard) {
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    GtkDropTarget* drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    // In the capture phase the window's target meets the drop before the web view inside it does.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drop), GTK_PHASE_CAPTURE);
    connect(
        drop, "drop",
        [](GtkDropTarget*, const GValue* value, double x, double y, gpointer self) -> gboolean {
            auto* drops = static_cast<FileDrops*>(self);
            return drops->m_guard.run_or<gboolean>(FALSE,
                                                   [&] { return drops->deliver(value, x, y); });
        },
        this);
    gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(drop));
}

FileDrops::~FileDrops() {
    // A view already destroyed has set m_view to null, and there is no weak pointer left to
    // remove.
    if (m_view)
        g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
}

gboolean FileDrops::deliver(const GValue* value, double x, double y) {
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
        // The size goes along because contents may hold zero bytes, where a string length would
        // stop short.
        const GCharPtr encoded(
            g_base64_encode(reinterpret_cast<const guchar*>(contents.get()), size));
        const GCharPtr path(g_file_get_path(file));
        const GCharPtr basename(g_file_get_basename(file));
        // GVariant strings must be UTF-8, while a local path may be in another encoding; the
        // display form is always valid UTF-8.
        const GCharPtr name(path ? g_filename_display_basename(path.get())
                                 : g_strdup(basename.get()));
        GVariantBuilder entry;
        g_variant_builder_init(&entry, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&entry, "{sv}", "name", g_variant_new_string(name.get()));
        g_variant_builder_add(&entry, "{sv}", "data", g_variant_new_string(encoded.get()));
        const std::string key = std::to_string(count++);
        g_variant_builder_add(&entries, "{sv}", key.c_str(), g_variant_builder_end(&entry));
    }
    // Frees the list's cells alone: the GFile objects still belong to the GdkFileList. A break out
    // of the loop comes through here too.
    g_slist_free(files);

    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "files", g_variant_builder_end(&entries));
    g_variant_builder_add(&arguments, "{sv}", "x", g_variant_new_double(x));
    g_variant_builder_add(&arguments, "{sv}", "y", g_variant_new_double(y));
    // The call returns at once and has no callback, so the TRUE below means that the drop was
    // taken, not that the page has handled it.
    webkit_web_view_call_async_javascript_function(m_view, kDeliverDrop, -1,
                                                   g_variant_builder_end(&arguments), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
    return TRUE;
}

}  // namespace tansy::gtk
