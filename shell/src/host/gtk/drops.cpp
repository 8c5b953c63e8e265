#include "drops.hpp"

#include "dropped_file.hpp"
#include "navigation.hpp"

#include <string_view>
#include <utility>

namespace tansy::gtk {
namespace {

constexpr const char* kDropWorld = "tansy-drop";

// In a world of its own, so that no script of the page can reach the chooser it opens, and only
// in the program's own top-level page. The engine runs the host's calls as the user's own
// gesture, which a file input asks of a click. The drag events go to the page's element under
// the drop, as the engine's own drop of files would.
constexpr std::string_view kDropHook = R"JS((() => {
    const deliver = (files, x, y) => {
        const transfer = new DataTransfer();
        for (const file of files) transfer.items.add(file);
        const target = document.elementFromPoint(x, y) || document.body;
        for (const type of ['dragenter', 'dragover', 'drop']) {
            target.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true,
                                                      composed: true, dataTransfer: transfer,
                                                      clientX: x, clientY: y}));
        }
    };
    window.tansyDrop = (x, y) => new Promise(resolve => {
        const input = document.createElement('input');
        input.type = 'file';
        input.multiple = true;
        const chosen = () => {
            const files = Array.from(input.files || []);
            if (files.length) deliver(files, x, y);
            resolve(files.length);
        };
        input.addEventListener('change', chosen, {once: true});
        input.addEventListener('cancel', chosen, {once: true});
        input.click();
    });
})();)JS";

constexpr char kDeliver[] = "return await window.tansyDrop(x, y);";

using UserScriptPtr = std::unique_ptr<WebKitUserScript, FreeWith<webkit_user_script_unref>>;

// What the user sees of a file's name.
std::string shown_name(GFile* file) {
    const GCharPtr path(g_file_get_path(file));
    if (path) return GCharPtr(g_filename_display_basename(path.get())).get();
    const GCharPtr name(g_file_get_parse_name(file));
    return name ? name.get() : "";
}

}  // namespace

// The files of one drop, from the main thread to a worker and back.
struct FileDrops::Looking {
    struct Entry {
        std::string name;
        std::string path;  // empty when the file has no path on this computer
    };
    std::vector<Entry> entries;
    double x = 0, y = 0;
    // Set on the worker, read once it is done.
    std::vector<std::string> readable;
    std::vector<SkippedDrop> skipped;
};

FileDrops::FileDrops(std::string origin, GtkWindow* window, WebKitWebView* view,
                     WebKitUserContentManager* scripts, CallbackGuard& guard, NoticeBar& notices)
    : m_origin(std::move(origin)),
      m_view(view),
      m_guard(guard),
      m_notices(notices),
      m_work(guard),
      m_cancel(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));

    const std::string own_pages = m_origin + "/*";
    const char* const allow[] = {own_pages.c_str(), nullptr};
    const UserScriptPtr hook(webkit_user_script_new_for_world(
        std::string(kDropHook).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kDropWorld, allow, nullptr));
    webkit_user_content_manager_add_script(scripts, hook.get());

    // Before any other handler: a chooser the host's script opened is the host's to answer.
    connect(
        m_view, "run-file-chooser",
        [](WebKitWebView*, WebKitFileChooserRequest* request, gpointer self) -> gboolean {
            auto* drops = static_cast<FileDrops*>(self);
            return drops->m_guard.run_or<gboolean>(FALSE, [&] { return drops->choose(request); });
        },
        this);

    GtkDropTarget* drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drop), GTK_PHASE_CAPTURE);
    connect(
        drop, "drop",
        [](GtkDropTarget*, const GValue* value, double x, double y, gpointer self) -> gboolean {
            auto* drops = static_cast<FileDrops*>(self);
            return drops->m_guard.run_or<gboolean>(FALSE,
                                                   [&] { return drops->accept(value, x, y); });
        },
        this);
    gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(drop));
}

FileDrops::~FileDrops() {
    g_cancellable_cancel(m_cancel.get());
    if (m_view) {
        g_signal_handlers_disconnect_by_data(m_view, this);
        g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    }
}

bool FileDrops::own_page_shown() const {
    const char* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    return uri && is_own_address(uri, m_origin);
}

gboolean FileDrops::accept(const GValue* value, double x, double y) {
    if (!own_page_shown() || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return FALSE;
    auto looking = std::make_shared<Looking>();
    looking->x = x;
    looking->y = y;
    GSList* files = gdk_file_list_get_files(static_cast<GdkFileList*>(g_value_get_boxed(value)));
    for (GSList* item = files; item; item = item->next) {
        const GCharPtr path(g_file_get_path(G_FILE(item->data)));
        looking->entries.push_back({shown_name(G_FILE(item->data)), path ? path.get() : ""});
    }
    g_slist_free(files);
    if (looking->entries.empty()) return FALSE;
    // Looked at where waiting on the disk (a network folder, a disk waking up) cannot hold the
    // window.
    m_work.run(
        [looking] {
            for (Looking::Entry& entry : looking->entries) {
                if (entry.path.empty()) {
                    looking->skipped.push_back(
                        {std::move(entry.name), SkippedDrop::Why::not_local, {}});
                } else if (auto skipped = check_dropped_file(entry.path, std::move(entry.name))) {
                    looking->skipped.push_back(std::move(*skipped));
                } else {
                    looking->readable.push_back(std::move(entry.path));
                }
            }
        },
        [this, looking] { looked(looking); });
    return TRUE;
}

void FileDrops::looked(const std::shared_ptr<Looking>& looking) {
    tell(looking->skipped);
    // The page may have gone meanwhile.
    if (looking->readable.empty() || !own_page_shown()) return;

    const unsigned id = ++m_last_choice;
    m_choices.push_back({id, std::move(looking->readable)});
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "x", g_variant_new_double(looking->x));
    g_variant_builder_add(&arguments, "{sv}", "y", g_variant_new_double(looking->y));
    struct Pending {
        FileDrops* drops;
        unsigned id;
        GObjectPtr<GCancellable> cancel;
    };
    auto pending = std::make_unique<Pending>(
        Pending{this, id, GObjectPtr<GCancellable>::retain(m_cancel.get())});
    webkit_web_view_call_async_javascript_function(
        m_view, kDeliver, -1, g_variant_builder_end(&arguments), kDropWorld, nullptr,
        m_cancel.get(),
        [](GObject* view, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* raw_error = nullptr;
            const auto value =
                GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(view), result, &raw_error));
            const GErrorPtr error(raw_error);
            // The drops are gone with the page's view; nothing is left to answer.
            if (g_cancellable_is_cancelled(pending->cancel.get())) return;
            FileDrops* drops = pending->drops;
            drops->m_guard.run([&] { drops->delivered(pending->id); });
        },
        pending.release());
}

gboolean FileDrops::choose(WebKitFileChooserRequest* request) {
    if (m_choices.empty()) return FALSE;
    std::vector<const char*> paths;
    for (const std::string& path : m_choices.front().paths) paths.push_back(path.c_str());
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, paths.data());
    m_choices.pop_front();
    return TRUE;
}

// The script has ended, with the files or without them (the page was reloaded or left first):
// its paths are never handed to a chooser the page opens later.
void FileDrops::delivered(unsigned id) {
    std::erase_if(m_choices, [id](const Choice& choice) { return choice.id == id; });
}

void FileDrops::tell(const std::vector<SkippedDrop>& skipped) {
    if (skipped.empty()) return;
    const std::string text = skipped_drops_message(skipped);
    // One message for the latest drop that left files out.
    if (!m_notices.update(m_notice, NoticeBar::Kind::problem, text)) {
        m_notice = m_notices.post(NoticeBar::Kind::problem, text);
    }
}

}  // namespace tansy::gtk
