// Test-only driver: the real host, plus a line protocol on stdin/stdout through which the host
// tests look into the web view. The shipped program has none of this.
//
//   tansyfold-driver [--fault-on-load] [--graphics cpu|gpu] [--save-grace <ms>] [--save-stall <ms>]
//                    [--save-progress-after <ms>] [--save-end-shown-for <ms>]
//                    [--gtk-version <major.minor.micro>]
//                    [--refuse-writes-in <folder>] [--refuse-flushes-in <folder>]
//                    [--let-foreign-pages] [--without-file-override]
//
// --graphics puts the host on one drawing path whatever this machine has: `gpu` as if a GPU's
// render node opened (the toolkit's and engine's defaults), `cpu` as if none did. The user's
// GSK_RENDERER still counts. Without it the host probes the machine as the program does.
// --save-grace sets how long a close waits for a running save (the program's own: 5 s).
// --save-stall sets how long a save waits on its page for more bytes (the program's own: 30 s).
// --save-progress-after sets how long a save runs before it shows its progress (the program's
// own: half a second).
// --save-end-shown-for sets how long the word of where a save's files are stays (the program's
// own: 20 s).
// --gtk-version stands in for the GTK version read at run time where the host asks whether a
// screen reader can read the page.
// --refuse-writes-in and --refuse-flushes-in make a disk that fails the writes (ENOSPC) or the
// flushes (EIO) of the files in that folder (see disk_refusals.hpp).
// --let-foreign-pages lets the web view go to documents of other origins, which the program never
// does, so that a test can see the host's other defences hold on such a document.
// --without-file-override: run as root (as the tests may be), the host still cannot read a file
// its permissions keep from it, as a user's program could not; the driver lets go of the power to
// override them before anything else runs. The engine's processes get their own powers anew.
//
// Commands, one per line; each gets one reply line, "ok <json>" or "err <text>":
//   wait-load          replies once the first page load has finished
//   js <body>          runs <body> as an async function in the page; replies with its JSON result
//   js-in <world> <body>  the same in the page's script world <world>
//   zoom               the web view's zoom level
//   choose <json>      the next file chooser request picks these paths (a JSON array)
//   view-attached      whether the window still holds the web view
//   notices            the bar over the page: {visible, text, shown, messages: [{kind, text,
//                      fraction, choices: [{label, focusable, focused}]}]}; `shown` counts the
//                      times it came into view
//   notice-log         every text a message of the bar has shown so far, in order, however
//                      briefly
//   dismiss-notices    clicks the bar, as a user puts it away
//   notice-button <label>  where the middle of the bar's button with that label is, from the web
//                      view's corner: [x, y]; null when there is none, or while the bar still
//                      slides into view
//   fullscreen         whether the window is full screen
//   title              the window's title
//   uri                the web view's current address
//   load-uri <uri>     navigates the web view
//   start-load <uri>   starts a load and stops it at once, before it can commit
//   loads              how many page loads have finished
//   context-menu       the stock actions (nicks) of the last context menu the engine showed
//   settings           the web view's engine settings that the host sets
//   graphics           GTK's renderer for the window (its type) and the engine's hardware
//                      acceleration policy ("never", "default" or "other")
//   pinch-active       how many zoom gestures on the web view can act
//   inspector-open     whether the engine's inspector is showing
//   translate <json>   the program's text for an English one (a JSON string), as the user's
//                      language gives it
//   resources          every resource load the engine reported since the window was made:
//                      [{started, sent: [addresses as sent], response, status, failed}]
#include "disk_refusals.hpp"
#include "gobject.hpp"
#include "host.hpp"
#include "startup.hpp"
#include "translation.hpp"

#include <gio/gunixinputstream.h>
#include <nlohmann/json.hpp>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tansy::gtk::GCharPtr;
using tansy::gtk::GErrorPtr;
using tansy::gtk::GObjectPtr;

void reply(std::string_view status, std::string_view payload) {
    std::string line(status);
    line += ' ';
    line += payload;
    line += '\n';
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

class Driver : public tansy::gtk::HostObserver {
  public:
    explicit Driver(bool fault_on_load) : m_fault_on_load(fault_on_load) {}

    void on_main_window(GtkWindow* window, WebKitWebView* view) override {
        m_window = window;
        m_view = view;
        g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&m_view));
        tansy::gtk::connect(
            view, "context-menu",
            [](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer self) {
                auto* driver = static_cast<Driver*>(self);
                auto* actions =
                    static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
                driver->m_menu_actions = nlohmann::json::array();
                for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
                    const GEnumValue* value =
                        g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(
                                                      WEBKIT_CONTEXT_MENU_ITEM(item->data)));
                    driver->m_menu_actions.push_back(value ? value->value_nick : "unknown");
                }
                g_type_class_unref(actions);
                return FALSE;
            },
            this);
        watch_resources(view);
        tansy::gtk::connect(
            view, "run-file-chooser",
            [](WebKitWebView*, WebKitFileChooserRequest* request, gpointer self) {
                return static_cast<Driver*>(self)->choose(request);
            },
            this);
        // The bar over the page; each time it comes into view counts.
        m_banner = find_named(GTK_WIDGET(window), "notice-bar");
        if (m_banner) {
            tansy::gtk::connect(
                m_banner, "notify::reveal-child",
                [](GObject* banner, GParamSpec*, gpointer self) {
                    if (gtk_revealer_get_reveal_child(GTK_REVEALER(banner))) {
                        ++static_cast<Driver*>(self)->m_messages_shown;
                    }
                },
                this);
            // Every text the bar's messages take, seen as it is set: a message that goes by
            // itself may be gone before a poll looks.
            if (GtkWidget* list = gtk_revealer_get_child(GTK_REVEALER(m_banner))) {
                m_rows = GObjectPtr<GListModel>::adopt(gtk_widget_observe_children(list));
                tansy::gtk::connect(
                    m_rows.get(), "items-changed",
                    [](GListModel* rows, guint position, guint, guint added, gpointer self) {
                        for (guint i = position; i < position + added; ++i) {
                            const auto row = GObjectPtr<GtkWidget>::adopt(
                                GTK_WIDGET(g_list_model_get_item(rows, i)));
                            static_cast<Driver*>(self)->watch_labels(row.get());
                        }
                    },
                    this);
            }
        }
        const auto stdin_stream =
            GObjectPtr<GInputStream>::adopt(g_unix_input_stream_new(0, FALSE));
        m_input = GObjectPtr<GDataInputStream>::adopt(g_data_input_stream_new(stdin_stream.get()));
        read_next();
    }

    void on_load_finished(WebKitWebView*) override {
        if (m_fault_on_load) throw std::runtime_error("driver: injected fault on the main thread");
        ++m_loads;
        if (!m_loaded) {
            m_loaded = true;
            for (int i = 0; i < m_waiting_for_load; ++i) reply("ok", "true");
            m_waiting_for_load = 0;
        }
    }

  private:
    void watch_labels(GtkWidget* widget) {
        if (GTK_IS_LABEL(widget)) {
            tansy::gtk::connect(
                widget, "notify::label",
                [](GtkLabel* label, GParamSpec*, gpointer self) {
                    const std::string text = gtk_label_get_text(label);
                    if (!text.empty()) static_cast<Driver*>(self)->m_notice_log.push_back(text);
                },
                this);
        }
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
             child = gtk_widget_get_next_sibling(child)) {
            watch_labels(child);
        }
    }

    // The engine's own reports of the page's loads: the address each load started with, every
    // address it was sent to (after the program's extension had its say), and how it ended.
    void watch_resources(WebKitWebView* view) {
        tansy::gtk::connect(
            view, "resource-load-started",
            [](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request,
               gpointer self) {
                auto* driver = static_cast<Driver*>(self);
                const std::size_t index = driver->m_resources.size();
                driver->m_resources.push_back({{"started", webkit_uri_request_get_uri(request)},
                                               {"sent", nlohmann::json::array()},
                                               {"response", nullptr},
                                               {"status", nullptr},
                                               {"failed", false}});
                g_object_set_data(G_OBJECT(resource), "tansy-index", GSIZE_TO_POINTER(index + 1));
                tansy::gtk::connect(
                    resource, "sent-request",
                    [](WebKitWebResource* resource, WebKitURIRequest* sent, WebKitURIResponse*,
                       gpointer self) {
                        static_cast<Driver*>(self)->resource_entry(resource)["sent"].push_back(
                            webkit_uri_request_get_uri(sent));
                    },
                    self);
                tansy::gtk::connect(
                    resource, "finished",
                    [](WebKitWebResource* resource, gpointer self) {
                        nlohmann::json& entry =
                            static_cast<Driver*>(self)->resource_entry(resource);
                        if (WebKitURIResponse* response =
                                webkit_web_resource_get_response(resource)) {
                            entry["response"] = webkit_uri_response_get_uri(response);
                            entry["status"] = webkit_uri_response_get_status_code(response);
                        }
                    },
                    self);
                tansy::gtk::connect(
                    resource, "failed",
                    [](WebKitWebResource* resource, GError*, gpointer self) {
                        static_cast<Driver*>(self)->resource_entry(resource)["failed"] = true;
                    },
                    self);
            },
            this);
    }

    nlohmann::json& resource_entry(WebKitWebResource* resource) {
        const auto index =
            GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(resource), "tansy-index")) - 1;
        return m_resources.at(index);
    }

    static GtkWidget* find_named(GtkWidget* widget, const char* name) {
        if (std::string_view(gtk_widget_get_name(widget)) == name) return widget;
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
             child = gtk_widget_get_next_sibling(child)) {
            if (GtkWidget* found = find_named(child, name)) return found;
        }
        return nullptr;
    }

    static GtkWidget* find_button(GtkWidget* widget, std::string_view label) {
        if (GTK_IS_BUTTON(widget)) {
            const char* text = gtk_button_get_label(GTK_BUTTON(widget));
            if (text && label == text) return widget;
        }
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
             child = gtk_widget_get_next_sibling(child)) {
            if (GtkWidget* found = find_button(child, label)) return found;
        }
        return nullptr;
    }

    static GtkGesture* find_click(GtkWidget* widget) {
        const auto controllers =
            GObjectPtr<GListModel>::adopt(gtk_widget_observe_controllers(widget));
        for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
            const auto controller = GObjectPtr<GtkEventController>::adopt(
                GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers.get(), i)));
            if (GTK_IS_GESTURE_CLICK(controller.get())) return GTK_GESTURE(controller.get());
        }
        return nullptr;
    }

    static void collect(GtkWidget* widget, nlohmann::json& message) {
        if (GTK_IS_BUTTON(widget)) {
            const char* label = gtk_button_get_label(GTK_BUTTON(widget));
            message["choices"].push_back(
                {{"label", label ? label : ""},
                 {"focusable", bool(gtk_widget_get_focusable(widget))},
                 {"focused", gtk_root_get_focus(gtk_widget_get_root(widget)) == widget}});
            return;
        }
        if (GTK_IS_LABEL(widget)) {
            message["text"] =
                message["text"].get<std::string>() + gtk_label_get_text(GTK_LABEL(widget));
        }
        if (GTK_IS_PROGRESS_BAR(widget) && gtk_widget_get_visible(widget)) {
            message["fraction"] = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(widget));
        }
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
             child = gtk_widget_get_next_sibling(child)) {
            collect(child, message);
        }
    }

    // What the bar over the page shows: whether it is in view, each message with its kind, text
    // and progress, all their text, and how many times the bar has come into view so far.
    nlohmann::json notices() const {
        if (!m_banner) return nullptr;
        nlohmann::json messages = nlohmann::json::array();
        std::string text;
        GtkWidget* list = gtk_revealer_get_child(GTK_REVEALER(m_banner));
        for (GtkWidget* row = list ? gtk_widget_get_first_child(list) : nullptr; row;
             row = gtk_widget_get_next_sibling(row)) {
            nlohmann::json message = {{"kind", ""},
                                      {"text", ""},
                                      {"fraction", nullptr},
                                      {"choices", nlohmann::json::array()}};
            for (const char* kind : {"progress", "info", "problem"}) {
                if (gtk_widget_has_css_class(row, kind)) message["kind"] = kind;
            }
            collect(row, message);
            if (!text.empty()) text += '\n';
            text += message["text"].get<std::string>();
            messages.push_back(std::move(message));
        }
        return {{"visible", bool(gtk_revealer_get_reveal_child(GTK_REVEALER(m_banner)))},
                {"text", text},
                {"messages", messages},
                {"shown", m_messages_shown}};
    }

    void read_next() {
        g_data_input_stream_read_line_async(
            m_input.get(), G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer self) {
                const GCharPtr line(g_data_input_stream_read_line_finish_utf8(
                    G_DATA_INPUT_STREAM(source), result, nullptr, nullptr));
                if (!line) return;  // the test closed our input
                auto* driver = static_cast<Driver*>(self);
                driver->handle(line.get());
                driver->read_next();
            },
            this);
    }

    void handle(std::string_view line) {
        const std::string_view command = line.substr(0, line.find(' '));
        const std::string_view rest =
            line.size() > command.size() ? line.substr(command.size() + 1) : std::string_view{};
        if (command == "wait-load") {
            if (m_loaded) {
                reply("ok", "true");
            } else {
                ++m_waiting_for_load;
            }
        } else if (command == "js") {
            run_script(std::string(rest));
        } else if (command == "js-in") {
            const std::string_view world = rest.substr(0, rest.find(' '));
            run_script(std::string(rest.substr(std::min(rest.size(), world.size() + 1))),
                       std::string(world));
        } else if (command == "zoom") {
            reply("ok", m_view ? std::to_string(webkit_web_view_get_zoom_level(m_view)) : "null");
        } else if (command == "choose") {
            m_next_choice = nlohmann::json::parse(rest).get<std::vector<std::string>>();
            reply("ok", "true");
        } else if (command == "view-attached") {
            const bool attached =
                m_view && gtk_widget_get_root(GTK_WIDGET(m_view)) == GTK_ROOT(m_window);
            reply("ok", attached ? "true" : "false");
        } else if (command == "notices") {
            reply("ok", notices().dump());
        } else if (command == "notice-log") {
            reply("ok", m_notice_log.dump());
        } else if (command == "dismiss-notices") {
            GtkGesture* click = m_banner ? find_click(m_banner) : nullptr;
            if (click) g_signal_emit_by_name(click, "released", 1, 0.0, 0.0);
            reply("ok", click ? "true" : "false");
        } else if (command == "notice-button") {
            GtkWidget* button = m_banner ? find_button(m_banner, rest) : nullptr;
            graphene_rect_t bounds;
            if (!button || !m_view || !gtk_revealer_get_child_revealed(GTK_REVEALER(m_banner)) ||
                !gtk_widget_compute_bounds(button, GTK_WIDGET(m_view), &bounds)) {
                reply("ok", "null");
            } else {
                reply("ok", nlohmann::json{bounds.origin.x + bounds.size.width / 2,
                                           bounds.origin.y + bounds.size.height / 2}
                                .dump());
            }
        } else if (command == "focus") {
            GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(m_window));
            const char* label =
                focus && GTK_IS_BUTTON(focus) ? gtk_button_get_label(GTK_BUTTON(focus)) : nullptr;
            reply("ok", nlohmann::json{{"type", focus ? nlohmann::json(G_OBJECT_TYPE_NAME(focus))
                                                      : nlohmann::json()},
                                       {"button", label ? nlohmann::json(label) : nlohmann::json()}}
                            .dump());
        } else if (command == "fullscreen") {
            reply("ok", gtk_window_is_fullscreen(m_window) ? "true" : "false");
        } else if (command == "title") {
            reply("ok", nlohmann::json(gtk_window_get_title(m_window)).dump());
        } else if (command == "uri") {
            const char* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
            reply("ok", nlohmann::json(uri ? uri : "").dump());
        } else if (command == "loads") {
            reply("ok", std::to_string(m_loads));
        } else if (command == "load-uri") {
            webkit_web_view_load_uri(m_view, std::string(rest).c_str());
            reply("ok", "true");
        } else if (command == "start-load") {
            webkit_web_view_load_uri(m_view, std::string(rest).c_str());
            webkit_web_view_stop_loading(m_view);
            reply("ok", "true");
        } else if (command == "context-menu") {
            reply("ok", m_menu_actions.dump());
        } else if (command == "settings") {
            WebKitSettings* settings = webkit_web_view_get_settings(m_view);
            reply("ok",
                  nlohmann::json{
                      {"javascript", bool(webkit_settings_get_enable_javascript(settings))},
                      {"developerExtras",
                       bool(webkit_settings_get_enable_developer_extras(settings))},
                      {"swipeGestures",
                       bool(webkit_settings_get_enable_back_forward_navigation_gestures(settings))},
                      {"mediaNeedsGesture",
                       bool(webkit_settings_get_media_playback_requires_user_gesture(settings))}}
                      .dump());
        } else if (command == "graphics") {
            const auto defaults = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
            const WebKitHardwareAccelerationPolicy policy =
                webkit_settings_get_hardware_acceleration_policy(
                    webkit_web_view_get_settings(m_view));
            GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(m_window));
            reply("ok",
                  nlohmann::json{
                      {"renderer", renderer ? G_OBJECT_TYPE_NAME(renderer) : ""},
                      {"acceleration",
                       policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER ? "never"
                       : policy == webkit_settings_get_hardware_acceleration_policy(defaults.get())
                           ? "default"
                           : "other"}}
                      .dump());
        } else if (command == "pinch-active") {
            int active = 0;
            const auto controllers =
                GObjectPtr<GListModel>::adopt(gtk_widget_observe_controllers(GTK_WIDGET(m_view)));
            for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
                const auto controller = GObjectPtr<GtkEventController>::adopt(
                    GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers.get(), i)));
                if (GTK_IS_GESTURE_ZOOM(controller.get()) &&
                    gtk_event_controller_get_propagation_phase(controller.get()) !=
                        GTK_PHASE_NONE) {
                    ++active;
                }
            }
            reply("ok", std::to_string(active));
        } else if (command == "inspector-open") {
            WebKitWebInspector* inspector = webkit_web_view_get_inspector(m_view);
            reply("ok", webkit_web_inspector_get_web_view(inspector) ? "true" : "false");
        } else if (command == "resources") {
            reply("ok", m_resources.dump());
        } else if (command == "translate") {
            const auto english = nlohmann::json::parse(rest).get<std::string>();
            reply("ok", nlohmann::json(tansy::tr(english.c_str())).dump());
        } else {
            reply("err", "unknown command");
        }
    }

    void run_script(const std::string& body, const std::string& world = {}) {
        if (!m_view) {
            reply("err", "no web view");
            return;
        }
        webkit_web_view_call_async_javascript_function(
            m_view, body.c_str(), -1, nullptr, world.empty() ? nullptr : world.c_str(), nullptr,
            nullptr,
            [](GObject* view, GAsyncResult* result, gpointer) {
                GError* raw = nullptr;
                const auto value = GObjectPtr<JSCValue>::adopt(
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                          result, &raw));
                const GErrorPtr error(raw);
                if (error) {
                    reply("err", nlohmann::json(error->message).dump());
                    return;
                }
                const GCharPtr json(jsc_value_is_undefined(value.get())
                                        ? nullptr
                                        : jsc_value_to_json(value.get(), 0));
                reply("ok", json ? json.get() : "null");
            },
            nullptr);
    }

    gboolean choose(WebKitFileChooserRequest* request) {
        std::vector<const char*> paths;
        for (const std::string& path : m_next_choice) paths.push_back(path.c_str());
        paths.push_back(nullptr);
        if (m_next_choice.empty()) {
            webkit_file_chooser_request_cancel(request);
        } else {
            webkit_file_chooser_request_select_files(request, paths.data());
        }
        m_next_choice.clear();
        return TRUE;
    }

    bool m_fault_on_load;
    GtkWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;  // weak: the page may close it
    GObjectPtr<GDataInputStream> m_input;
    GtkWidget* m_banner = nullptr;  // owned by the window
    int m_messages_shown = 0;
    GObjectPtr<GListModel> m_rows;  // the bar's messages, watched for their texts
    nlohmann::json m_notice_log = nlohmann::json::array();
    bool m_loaded = false;
    int m_loads = 0;
    int m_waiting_for_load = 0;
    std::vector<std::string> m_next_choice;
    nlohmann::json m_menu_actions = nlohmann::json::array();
    nlohmann::json m_resources = nlohmann::json::array();
};

// Takes the powers to read and search any file out of the effective set of this thread, which
// every thread made later inherits.
bool give_up_file_override() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
    }
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--without-file-override" && !give_up_file_override()) {
            return 2;
        }
    }
    tansy::gtk::hold_quit_signals();
    tansy::use_user_language();
    bool fault_on_load = false;
    tansy::gtk::HostSettings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--fault-on-load") {
            fault_on_load = true;
        } else if (arg == "--graphics" && i + 1 < argc) {
            const std::string_view path = argv[++i];
            auto& graphics = settings.graphics.emplace(tansy::system_graphics_probe());
            graphics.devices = {{"/dev/dri/renderD128", "test"}};
            graphics.opens = [path](const std::filesystem::path&) { return path == "gpu"; };
        } else if (arg == "--save-grace" && i + 1 < argc) {
            settings.save_grace = std::chrono::milliseconds(std::stol(argv[++i]));
        } else if (arg == "--save-stall" && i + 1 < argc) {
            settings.save_stall = std::chrono::milliseconds(std::stol(argv[++i]));
        } else if (arg == "--save-progress-after" && i + 1 < argc) {
            settings.save_progress_after = std::chrono::milliseconds(std::stol(argv[++i]));
        } else if (arg == "--save-end-shown-for" && i + 1 < argc) {
            settings.save_end_shown_for = std::chrono::milliseconds(std::stol(argv[++i]));
        } else if (arg == "--let-foreign-pages") {
            settings.foreign_pages = tansy::gtk::ForeignPages::let_through;
        } else if (arg == "--gtk-version" && i + 1 < argc) {
            tansy::ToolkitVersion version;
            if (std::sscanf(argv[++i], "%u.%u.%u", &version.major, &version.minor,
                            &version.micro) != 3) {
                return 2;
            }
            settings.toolkit = version;
        } else if (arg == "--refuse-writes-in" && i + 1 < argc) {
            tansy::test::refuse_disk_calls(tansy::test::DiskCall::write, argv[++i], ENOSPC);
        } else if (arg == "--refuse-flushes-in" && i + 1 < argc) {
            tansy::test::refuse_disk_calls(tansy::test::DiskCall::flush, argv[++i], EIO);
        }
    }
    Driver driver(fault_on_load);
    return tansy::run_shell([&driver, &settings](tansy::ShellContext context) {
        return tansy::gtk::run_app(std::move(context), &driver, settings);
    });
}
