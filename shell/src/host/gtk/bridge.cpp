#include "bridge.hpp"

#include "bridge_scripts.hpp"
#include "bridge_x11.hpp"
#include "gobject.hpp"

#include <memory>

namespace tansy::gtk {
namespace {

using nlohmann::json;

// WebKit's transport: the plain channel in the page's world (no reply), and the reply channel in a
// world of its own whose relay hands calls on and answers back.
constexpr const char* kPlainChannel = "tansy_post";
constexpr const char* kReplyChannel = "tansy_bridge";
constexpr const char* kRelayWorld = "tansy-bridge";

constexpr std::string_view kRelay = R"js((() => {
  const channel = window.webkit.messageHandlers[@REPLY@];
  const answer = (callback, payload) => document.dispatchEvent(
    new CustomEvent(@ANSWER@, { detail: JSON.stringify({ callback, payload }) }));
  document.addEventListener(@CALL@, (event) => {
    if (typeof event.detail !== 'string') return;
    let message;
    try { message = JSON.parse(event.detail); } catch { return; }
    event.preventDefault();
    channel.postMessage(event.detail).then(
      (value) => answer(message.callback, JSON.parse(value)),
      (failure) => answer(message.error, String(failure && failure.message)));
  });
})();)js";

std::string relay_script() {
    std::string script(kRelay);
    for (const auto& [key, value] :
         {std::pair{std::string_view("@REPLY@"), script_string(kReplyChannel)},
          std::pair{std::string_view("@CALL@"), script_string(kCallEvent)},
          std::pair{std::string_view("@ANSWER@"), script_string(kAnswerEvent)}}) {
        script.replace(script.find(key), key.size(), value);
    }
    return script;
}

using UserScriptPtr = std::unique_ptr<WebKitUserScript, FreeWith<webkit_user_script_unref>>;

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void add_script(WebKitUserContentManager* scripts, const std::string& source,
                const char* world = nullptr, const char* const* allow = nullptr) {
    constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    constexpr auto when = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    const UserScriptPtr script(
        world
            ? webkit_user_script_new_for_world(source.c_str(), frames, when, world, allow, nullptr)
            : webkit_user_script_new(source.c_str(), frames, when, allow, nullptr));
    webkit_user_content_manager_add_script(scripts, script.get());
}

std::optional<std::string> text_of(JSCValue* value) {
    if (!jsc_value_is_string(value)) return std::nullopt;
    const GCharPtr text(jsc_value_to_string(value));
    return std::string(text.get());
}

// GTK 4.8 has no colour-scheme preference of its own; the theme's settings say it.
std::string theme_of(GtkSettings* settings) {
    gboolean prefer_dark = FALSE;
    gchar* raw_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &raw_name, nullptr);
    const GCharPtr name(raw_name);
    const std::string_view theme = name ? name.get() : "";
    return prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark") ? "dark" : "light";
}

json point(double x, double y) {
    return {{"x", static_cast<long long>(x)}, {"y", static_cast<long long>(y)}};
}

json size(double width, double height) {
    return {{"width", static_cast<long long>(width)}, {"height", static_cast<long long>(height)}};
}

// A monitor's area in device pixels, as X11 counts them.
GdkRectangle device_area(GdkMonitor* monitor) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return {area.x * scale, area.y * scale, area.width * scale, area.height * scale};
}

json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    const GdkRectangle area = device_area(monitor);
    const char* connector = gdk_monitor_get_connector(monitor);
    return {{"name", connector ? json(connector) : json(nullptr)},
            {"position", point(area.x, area.y)},
            {"size", size(area.width, area.height)},
            {"scale_factor", gdk_monitor_get_scale_factor(monitor)}};
}

}  // namespace

CommandBridge::CommandBridge(const ShellContext& context, CallbackGuard& guard,
                             WebKitUserContentManager* scripts)
    : m_context(context),
      m_guard(guard),
      m_scripts(scripts),
      m_dispatcher(context, *this),
      m_label(context.config.main_window().label) {
    const std::string channel =
        std::string("window.webkit.messageHandlers[") + script_string(kPlainChannel) + "]";
    const std::vector<std::string> page = page_scripts({.channel = channel,
                                                        .window_label = m_label,
                                                        .webview_label = m_label,
                                                        .paths = path_rules()});

    add_script(m_scripts, page[0]);
    webkit_user_content_manager_register_script_message_handler(m_scripts, kPlainChannel, nullptr);
    connect(
        m_scripts, (std::string("script-message-received::") + kPlainChannel).c_str(),
        [](WebKitUserContentManager*, JSCValue* value, gpointer self) {
            auto* bridge = static_cast<CommandBridge*>(self);
            bridge->m_guard.run([&] { bridge->on_plain_message(value); });
        },
        this);

    webkit_user_content_manager_register_script_message_handler_with_reply(m_scripts, kReplyChannel,
                                                                           kRelayWorld);
    connect(
        m_scripts, (std::string("script-message-with-reply-received::") + kReplyChannel).c_str(),
        [](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
           gpointer self) -> gboolean {
            auto* bridge = static_cast<CommandBridge*>(self);
            return bridge->m_guard.run_or(FALSE, [&] {
                bridge->on_reply_message(value, reply);
                return TRUE;
            });
        },
        this);
    const std::string own_pages = std::string(context.page_origin()) + "/*";
    const char* const allow[] = {own_pages.c_str(), nullptr};
    add_script(m_scripts, relay_script(), kRelayWorld, allow);

    for (std::size_t i = 1; i < page.size(); ++i) add_script(m_scripts, page[i]);
}

CommandBridge::~CommandBridge() {
    if (m_check_source) g_source_remove(m_check_source);
    g_signal_handlers_disconnect_by_data(m_scripts, this);
    if (m_settings) g_signal_handlers_disconnect_by_data(m_settings, this);
    unwatch_surface();
    if (m_view) {
        g_signal_handlers_disconnect_by_data(m_view, this);
        g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    }
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    }
}

void CommandBridge::attach(GtkWindow* window, WebKitWebView* view) {
    m_window = window;
    m_view = view;
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));

    // Listeners belong to the document that registered them.
    connect(
        m_view, "load-changed",
        [](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
            auto* bridge = static_cast<CommandBridge*>(self);
            if (event == WEBKIT_LOAD_COMMITTED) {
                bridge->m_guard.run([bridge] { bridge->m_dispatcher.forget_listeners(); });
            }
        },
        this);

    connect(
        m_window, "notify::is-active",
        [](GtkWindow* window, GParamSpec*, gpointer self) {
            auto* bridge = static_cast<CommandBridge*>(self);
            bridge->m_guard.run([&] {
                bridge->emit(gtk_window_is_active(window) ? "window:focused" : "window:unfocused",
                             nullptr);
            });
        },
        this);
    // The request is reported, never refused.
    connect(
        m_window, "close-request",
        [](GtkWindow*, gpointer self) -> gboolean {
            auto* bridge = static_cast<CommandBridge*>(self);
            bridge->m_guard.run([bridge] { bridge->emit("window:close-requested", nullptr); });
            return FALSE;
        },
        this);
    connect(
        m_window, "realize",
        [](GtkWidget*, gpointer self) {
            auto* bridge = static_cast<CommandBridge*>(self);
            bridge->m_guard.run([bridge] { bridge->watch_surface(); });
        },
        this);
    connect(
        m_window, "unrealize",
        [](GtkWidget*, gpointer self) {
            auto* bridge = static_cast<CommandBridge*>(self);
            bridge->m_guard.run([bridge] { bridge->unwatch_surface(); });
        },
        this);
    if (gtk_widget_get_realized(GTK_WIDGET(m_window))) watch_surface();

    m_settings = gtk_widget_get_settings(GTK_WIDGET(m_window));
    m_theme = theme_of(m_settings);
    for (const char* signal :
         {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"}) {
        connect(
            m_settings, signal,
            [](GtkSettings* settings, GParamSpec*, gpointer self) {
                auto* bridge = static_cast<CommandBridge*>(self);
                bridge->m_guard.run([&] {
                    std::string theme = theme_of(settings);
                    if (theme == bridge->m_theme) return;
                    bridge->m_theme = std::move(theme);
                    bridge->emit("window:theme-changed", bridge->m_theme);
                });
            },
            this);
    }
    // GTK 4 reports no window moves, and the window's destruction takes the only page with it,
    // so neither reaches a listener.
}

void CommandBridge::watch_surface() {
    unwatch_surface();
    m_surface = gtk_native_get_surface(GTK_NATIVE(m_window));
    if (!m_surface) return;
    g_object_add_weak_pointer(G_OBJECT(m_surface), reinterpret_cast<gpointer*>(&m_surface));
    // The content is allocated only after the surface's layout, so it is measured once the frame
    // is done.
    connect(
        m_surface, "layout",
        [](GdkSurface*, int, int, gpointer self) {
            auto* bridge = static_cast<CommandBridge*>(self);
            bridge->m_guard.run([bridge] { bridge->schedule_check(); });
        },
        this);
    connect(
        m_surface, "notify::scale-factor",
        [](GdkSurface*, GParamSpec*, gpointer self) {
            auto* bridge = static_cast<CommandBridge*>(self);
            bridge->m_guard.run([bridge] { bridge->schedule_check(); });
        },
        this);
}

void CommandBridge::schedule_check() {
    if (m_check_source) return;
    m_check_source = g_idle_add(
        [](gpointer self) -> gboolean {
            auto* bridge = static_cast<CommandBridge*>(self);
            bridge->m_check_source = 0;
            bridge->m_guard.run([bridge] { bridge->check_size_and_scale(); });
            return G_SOURCE_REMOVE;
        },
        this);
}

void CommandBridge::unwatch_surface() {
    if (!m_surface) return;
    g_signal_handlers_disconnect_by_data(m_surface, this);
    g_object_remove_weak_pointer(G_OBJECT(m_surface), reinterpret_cast<gpointer*>(&m_surface));
    m_surface = nullptr;
}

void CommandBridge::check_size_and_scale() {
    const CommandAnswer inner = window_query("window.inner_size", json::object());
    if (!inner.ok) return;
    const int width = inner.value["width"].get<int>();
    const int height = inner.value["height"].get<int>();
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
    const bool first = m_scale == 0;
    const bool resized = width != m_width || height != m_height;
    const bool rescaled = scale != m_scale;
    m_width = width;
    m_height = height;
    m_scale = scale;
    if (first) return;  // the window's first size is no change
    if (rescaled) {
        emit("window:scale-factor-changed", {{"scale_factor", scale}, {"size", inner.value}});
    }
    if (resized) emit("window:resized", inner.value);
}

void CommandBridge::emit(const char* event, const json& payload) {
    m_dispatcher.emit_to(m_label, event, payload);
}

void CommandBridge::on_plain_message(JSCValue* value) {
    const std::optional<std::string> text = text_of(value);
    const json message = json::parse(text.value_or(""), nullptr, false);
    if (!message.is_object() || !message.contains("error") ||
        !message["error"].is_number_integer()) {
        return;  // not a command message: nothing to answer
    }
    // The sender is unknown, so the call is refused before its arguments would be read; they
    // are not even looked at here.
    const json& name = message.contains("cmd") ? message["cmd"] : json();
    const CommandAnswer answer = m_dispatcher.dispatch({
        .name = name.is_string() ? name.get<std::string>() : std::string(),
        .arguments = "",
        .window_label = m_label,
        .origin = "",
    });
    const char* callback = answer.ok ? "callback" : "error";
    if (!message.contains(callback) || !message[callback].is_number_integer()) return;
    answer_page(message[callback].get<std::int64_t>(),
                answer.ok ? answer.value : json(answer.error), false);
}

void CommandBridge::on_reply_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    const json message = json::parse(text_of(value).value_or(""), nullptr, false);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "malformed command message");
        return;
    }
    const char* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    const CommandAnswer answer = m_dispatcher.dispatch({
        .name = message["cmd"].get<std::string>(),
        .arguments = dump(message.value("payload", json::object())),
        .window_label = m_label,
        .origin = origin_of(uri ? uri : ""),
    });
    if (!answer.ok) {
        webkit_script_message_reply_return_error_message(reply, answer.error.c_str());
        return;
    }
    const auto result = GObjectPtr<JSCValue>::adopt(
        jsc_value_new_string(jsc_value_get_context(value), dump(answer.value).c_str()));
    webkit_script_message_reply_return_value(reply, result.get());
}

void CommandBridge::answer_page(std::int64_t callback, const json& payload, bool checked_origin) {
    if (!m_view) return;
    const std::string script =
        answer_script(dump({{"callback", callback}, {"payload", payload}}),
                      checked_origin ? m_context.page_origin() : std::string_view{});
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1,
                                        checked_origin ? kRelayWorld : nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void CommandBridge::deliver(std::int64_t handler, const json& event) {
    // Event payloads go only to a document still on the program's own origin.
    answer_page(handler, event, true);
}

std::optional<std::string> CommandBridge::folder(KnownFolder folder) {
    auto special = [](GUserDirectory directory) -> std::optional<std::string> {
        const char* path = g_get_user_special_dir(directory);
        if (!path || !*path) return std::nullopt;
        return path;
    };
    switch (folder) {
        case KnownFolder::Home:
            return g_get_home_dir();
        case KnownFolder::Data:
            return g_get_user_data_dir();
        case KnownFolder::Cache:
            return g_get_user_cache_dir();
        case KnownFolder::Config:
            return g_get_user_config_dir();
        case KnownFolder::Download:
            return special(G_USER_DIRECTORY_DOWNLOAD);
        case KnownFolder::Document:
            return special(G_USER_DIRECTORY_DOCUMENTS);
        case KnownFolder::Desktop:
            return special(G_USER_DIRECTORY_DESKTOP);
        case KnownFolder::Picture:
            return special(G_USER_DIRECTORY_PICTURES);
        case KnownFolder::Music:
            return special(G_USER_DIRECTORY_MUSIC);
        case KnownFolder::Video:
            return special(G_USER_DIRECTORY_VIDEOS);
        case KnownFolder::Temp:
            return g_get_tmp_dir();
        case KnownFolder::Runtime: {
            // GLib falls back to the cache folder when the session names none; that is not a
            // runtime folder.
            const char* runtime = g_getenv("XDG_RUNTIME_DIR");
            if (!runtime || !*runtime) return std::nullopt;
            return g_get_user_runtime_dir();
        }
    }
    return std::nullopt;
}

std::string CommandBridge::working_directory() {
    const GCharPtr current(g_get_current_dir());
    return current.get();
}

CommandAnswer CommandBridge::window_query(std::string_view command, const json& args) {
    const std::string name(command);
    if (const auto label = args.find("label");
        label != args.end() && !(label->is_string() && *label == m_label)) {
        return CommandAnswer::failure(name + ": no such window: " + dump(*label));
    }
    if (!m_window) return CommandAnswer::failure(name + ": the window is gone");
    if (command == "window.list") return CommandAnswer::success(json::array({m_label}));

    GtkWidget* widget = GTK_WIDGET(m_window);
    const int scale = gtk_widget_get_scale_factor(widget);
    GdkSurface* surface = m_surface;
    const GdkToplevelState state =
        surface ? gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) : GdkToplevelState{};
    GtkWidget* content = gtk_window_get_child(m_window);
    if (!content) content = widget;

    if (command == "window.inner_size") {
        return CommandAnswer::success(
            size(gtk_widget_get_width(content) * scale, gtk_widget_get_height(content) * scale));
    }
    if (command == "window.outer_size" || command == "window.inner_position" ||
        command == "window.outer_position") {
        const std::optional<ScreenPoint> origin = x11_surface_origin(surface);
        const std::optional<FrameExtents> frame = x11_frame_extents(surface);
        if (!origin || !frame) {
            return CommandAnswer::failure(name + ": not available on this display backend");
        }
        if (command == "window.outer_size") {
            return CommandAnswer::success(
                size(gtk_widget_get_width(widget) * scale + frame->left + frame->right,
                     gtk_widget_get_height(widget) * scale + frame->top + frame->bottom));
        }
        // The window widget sits inside its surface after the client-side shadow, if any.
        double shadow_x = 0, shadow_y = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(m_window), &shadow_x, &shadow_y);
        if (command == "window.outer_position") {
            return CommandAnswer::success(point(origin->x + shadow_x * scale - frame->left,
                                                origin->y + shadow_y * scale - frame->top));
        }
        graphene_point_t at = GRAPHENE_POINT_INIT(0, 0);
        if (!gtk_widget_compute_point(content, widget, &at, &at)) at = GRAPHENE_POINT_INIT(0, 0);
        return CommandAnswer::success(
            point(origin->x + (shadow_x + at.x) * scale, origin->y + (shadow_y + at.y) * scale));
    }
    if (command == "window.scale_factor") return CommandAnswer::success(scale);
    if (command == "window.theme") return CommandAnswer::success(theme_of(m_settings));
    if (command == "window.title") {
        const char* title = gtk_window_get_title(m_window);
        return CommandAnswer::success(title ? json(title) : json(nullptr));
    }
    if (command == "window.is_focused") {
        return CommandAnswer::success(gtk_window_is_active(m_window) != 0);
    }
    if (command == "window.is_maximized") {
        return CommandAnswer::success(gtk_window_is_maximized(m_window) != 0);
    }
    if (command == "window.is_minimized") {
        return CommandAnswer::success((state & GDK_TOPLEVEL_STATE_MINIMIZED) != 0);
    }
    if (command == "window.is_fullscreen") {
        return CommandAnswer::success(gtk_window_is_fullscreen(m_window) != 0);
    }
    if (command == "window.is_visible") {
        return CommandAnswer::success(gtk_widget_get_visible(widget) != 0);
    }
    if (command == "window.is_decorated") {
        return CommandAnswer::success(gtk_window_get_decorated(m_window) != 0);
    }
    // GTK offers maximizing exactly when the window is resizable.
    if (command == "window.is_resizable" || command == "window.is_maximizable") {
        return CommandAnswer::success(gtk_window_get_resizable(m_window) != 0);
    }
    if (command == "window.is_closable") {
        return CommandAnswer::success(gtk_window_get_deletable(m_window) != 0);
    }
    // GTK has no way to withhold minimizing, nor to keep a window above the others.
    if (command == "window.is_minimizable") return CommandAnswer::success(true);
    if (command == "window.is_always_on_top") return CommandAnswer::success(false);
    if (command == "window.is_enabled") {
        return CommandAnswer::success(gtk_widget_get_sensitive(widget) != 0);
    }

    GdkDisplay* display = gtk_widget_get_display(widget);
    if (command == "window.monitors") {
        json monitors = json::array();
        GListModel* list = gdk_display_get_monitors(display);
        for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
            const auto monitor =
                GObjectPtr<GdkMonitor>::adopt(GDK_MONITOR(g_list_model_get_item(list, i)));
            monitors.push_back(monitor_json(monitor.get()));
        }
        return CommandAnswer::success(std::move(monitors));
    }
    if (command == "window.current_monitor") {
        return CommandAnswer::success(
            surface ? monitor_json(gdk_display_get_monitor_at_surface(display, surface)) : nullptr);
    }
    if (command == "window.primary_monitor") {
        return CommandAnswer::success(monitor_json(x11_primary_monitor(display)));
    }
    if (command == "window.monitor_from_point") {
        const auto x = args.find("x");
        const auto y = args.find("y");
        if (x == args.end() || y == args.end() || !x->is_number() || !y->is_number()) {
            return CommandAnswer::failure(name + ": x and y must be numbers");
        }
        GListModel* list = gdk_display_get_monitors(display);
        for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
            const auto monitor =
                GObjectPtr<GdkMonitor>::adopt(GDK_MONITOR(g_list_model_get_item(list, i)));
            const GdkRectangle area = device_area(monitor.get());
            const double px = x->get<double>(), py = y->get<double>();
            if (px >= area.x && px < area.x + area.width && py >= area.y &&
                py < area.y + area.height) {
                return CommandAnswer::success(monitor_json(monitor.get()));
            }
        }
        return CommandAnswer::success(nullptr);
    }
    if (command == "window.cursor_position") {
        const std::optional<ScreenPoint> cursor = x11_cursor_position(display);
        if (!cursor) {
            return CommandAnswer::failure(name + ": not available on this display backend");
        }
        return CommandAnswer::success(point(cursor->x, cursor->y));
    }
    if (command == "window.toggle_maximize") {
        if (gtk_window_is_maximized(m_window)) {
            gtk_window_unmaximize(m_window);
        } else {
            gtk_window_maximize(m_window);
        }
        return CommandAnswer::success();
    }
    return CommandAnswer::failure(name + " is not served by this host");
}

CommandAnswer CommandBridge::webview_query(std::string_view command, const json& args) {
    const std::string name(command);
    if (const auto label = args.find("label");
        label != args.end() && !(label->is_string() && *label == m_label)) {
        return CommandAnswer::failure(name + ": no such web view: " + dump(*label));
    }
    // The view sits in the window below the notice bar's overlay until the page closes it.
    const bool shown =
        m_view && m_window && gtk_widget_get_root(GTK_WIDGET(m_view)) == GTK_ROOT(m_window);
    if (command == "webview.list") {
        json views = json::array();
        if (shown) views.push_back({{"label", m_label}, {"window_label", m_label}});
        return CommandAnswer::success(std::move(views));
    }
    if (!shown) return CommandAnswer::failure(name + ": the web view is gone");
    GtkWidget* view = GTK_WIDGET(m_view);
    const int scale = gtk_widget_get_scale_factor(view);
    if (command == "webview.size") {
        return CommandAnswer::success(
            size(gtk_widget_get_width(view) * scale, gtk_widget_get_height(view) * scale));
    }
    if (command == "webview.position") {
        // Relative to the window's own widget, inside any client-side shadow.
        graphene_point_t at = GRAPHENE_POINT_INIT(0, 0);
        if (!gtk_widget_compute_point(view, GTK_WIDGET(m_window), &at, &at)) {
            at = GRAPHENE_POINT_INIT(0, 0);
        }
        return CommandAnswer::success(
            point(static_cast<double>(at.x) * scale, static_cast<double>(at.y) * scale));
    }
    return CommandAnswer::failure(name + " is not served by this host");
}

}  // namespace tansy::gtk
