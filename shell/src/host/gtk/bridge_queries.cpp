// What the core asks of the platform for its commands: the user's folders, and the window's and
// the web view's state as GTK and the X server know it.
#include "bridge.hpp"

#include "bridge_x11.hpp"
#include "gobject.hpp"

namespace tansy::gtk {
namespace {

using nlohmann::json;

// The casts cut the fraction off towards zero, so 10.9 becomes 10 and -0.5 becomes 0, and the page
// receives whole numbers.
json point(double x, double y) {
    return {{"x", static_cast<long long>(x)}, {"y", static_cast<long long>(y)}};
}

json size(double width, double height) {
    return {{"width", static_cast<long long>(width)}, {"height", static_cast<long long>(height)}};
}

// A monitor's area in device pixels, as X11 counts them.
GdkRectangle device_area(GdkMonitor* monitor) {
    // GDK reports the geometry in application pixels. A 1280x720 monitor at (1920, 0) with scale 2
    // becomes 2560x1440 at (3840, 0).
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return {area.x * scale, area.y * scale, area.width * scale, area.height * scale};
}

json monitor_json(GdkMonitor* monitor) {
    // A missing monitor becomes JSON null, so callers can pass on a lookup that found nothing
    // without testing it first.
    if (!monitor) return nullptr;
    const GdkRectangle area = device_area(monitor);
    const char* connector = gdk_monitor_get_connector(monitor);
    return {{"name", connector ? json(connector) : json(nullptr)},
            {"position", point(area.x, area.y)},
            {"size", size(area.width, area.height)},
            {"scale_factor", gdk_monitor_get_scale_factor(monitor)}};
}

}  // namespace

// GTK 4.8 has no colour-scheme preference of its own; the theme's settings say it.
std::string CommandBridge::theme_of(GtkSettings* settings) {
    // Must be a gboolean, which is as wide as an int: g_object_get() writes that many bytes
    // through the pointer, more than a C++ bool may hold.
    gboolean prefer_dark = FALSE;
    gchar* raw_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &raw_name, nullptr);
    // g_object_get() returns its own copy of the string, which this pointer frees. The view below
    // borrows from it and so must not outlive it.
    const GCharPtr name(raw_name);
    const std::string_view theme = name ? name.get() : "";
    // The whole chain of || is the condition of the ?: operator. "Adwaita-dark" and "Adwaita:dark"
    // give "dark" by name alone, while "Adwaita" gives "dark" when the preference is set.
    return prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark") ? "dark" : "light";
}

std::optional<std::string> CommandBridge::folder(KnownFolder folder) {
    auto special = [](GUserDirectory directory) -> std::optional<std::string> {
        const char* path = g_get_user_special_dir(directory);
        // GLib returns null for a user folder that is not configured. That and an empty path both
        // count as no folder, so a caller does not build paths from an empty string.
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
    // Reached for a value outside the cases above; the switch has no default.
    return std::nullopt;
}

std::string CommandBridge::working_directory() {
    // GLib allocates this string for the caller. The return copies it before the pointer frees it.
    const GCharPtr current(g_get_current_dir());
    return current.get();
}

// Answers by falling through a chain of name tests, so order matters: first the label, then
// whether the window still exists, then the commands that need its widget, and last those that
// need the display. A name that matches nothing reaches the failure at the end. Sizes and
// positions are answered in device pixels, that is GTK's application pixels times the scale
// factor.
CommandAnswer CommandBridge::window_query(std::string_view command, const json& args) {
    const std::string name(command);
    // The label is optional, and leaving it out means this window. One that is present must be a
    // string equal to m_label, so a number or null is refused like an unknown name.
    if (const auto label = args.find("label");
        label != args.end() && !(label->is_string() && *label == m_label)) {
        return CommandAnswer::failure(name + ": no such window: " + dump(*label));
    }
    if (!m_window) return CommandAnswer::failure(name + ": the window is gone");
    if (command == "window.list") return CommandAnswer::success(json::array({m_label}));

    GtkWidget* widget = GTK_WIDGET(m_window);
    const int scale = gtk_widget_get_scale_factor(widget);
    GdkSurface* surface = m_surface;
    // Without a surface, as before the window is realized, the state has no bits set and
    // window.is_minimized answers false.
    const GdkToplevelState state =
        surface ? gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) : GdkToplevelState{};
    // The child leaves out a title bar that GTK draws itself. A window with no child is measured
    // as a whole.
    GtkWidget* content = gtk_window_get_child(m_window);
    if (!content) content = widget;

    if (command == "window.inner_size") {
        // A content area of 800x600 at scale 2 answers 1600x1200.
        return CommandAnswer::success(
            size(gtk_widget_get_width(content) * scale, gtk_widget_get_height(content) * scale));
    }
    if (command == "window.outer_size" || command == "window.inner_position" ||
        command == "window.outer_position") {
        // Both helpers accept a null surface and return nothing for it, so an unrealized window
        // gets the same failure as a display that is not X11.
        const std::optional<ScreenPoint> origin = x11_surface_origin(surface);
        const std::optional<FrameExtents> frame = x11_frame_extents(surface);
        if (!origin || !frame) {
            return CommandAnswer::failure(name + ": not available on this display backend");
        }
        if (command == "window.outer_size") {
            // The frame is already in device pixels and is added after scaling. A widget of
            // 800x600 at scale 1 with a frame of 2 left, 2 right, 30 top and 2 bottom answers
            // 804x632.
            return CommandAnswer::success(
                size(gtk_widget_get_width(widget) * scale + frame->left + frame->right,
                     gtk_widget_get_height(widget) * scale + frame->top + frame->bottom));
        }
        // The window widget sits inside its surface after the client-side shadow, if any.
        double shadow_x = 0, shadow_y = 0;
        // The offset comes in application pixels, hence the multiplication by scale below, while
        // origin and frame are used as they are.
        gtk_native_get_surface_transform(GTK_NATIVE(m_window), &shadow_x, &shadow_y);
        if (command == "window.outer_position") {
            // The shadow moves the corner inwards and the frame moves it outwards. With the
            // surface at (100, 100), a shadow of 10 at scale 2 and no frame give (120, 120); no
            // shadow and a frame of 2 left and 30 top give (98, 70).
            return CommandAnswer::success(point(origin->x + shadow_x * scale - frame->left,
                                                origin->y + shadow_y * scale - frame->top));
        }
        graphene_point_t at = GRAPHENE_POINT_INIT(0, 0);
        // Turns the content's own corner into window coordinates, for example (0, 46) below a
        // header bar 46 high. If no transform exists, the offset goes back to zero and the
        // window's corner is answered.
        if (!gtk_widget_compute_point(content, widget, &at, &at)) at = GRAPHENE_POINT_INIT(0, 0);
        return CommandAnswer::success(
            point(origin->x + (shadow_x + at.x) * scale, origin->y + (shadow_y + at.y) * scale));
    }
    if (command == "window.scale_factor") return CommandAnswer::success(scale);
    // Read afresh from the settings object that watch_window() stores, not from m_theme, which
    // holds the last theme reported to the page.
    if (command == "window.theme") return CommandAnswer::success(theme_of(m_settings));
    if (command == "window.title") {
        const char* title = gtk_window_get_title(m_window);
        // An untitled window answers null, which the page can tell from an empty title. Both
        // branches are wrapped because the operator needs one common type.
        return CommandAnswer::success(title ? json(title) : json(nullptr));
    }
    if (command == "window.is_focused") {
        // gboolean is an int, so the comparison is what makes the answer a JSON true or false
        // instead of 1 or 0. The tests below do the same.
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
        // Starting from an explicit array makes a display with no monitors answer [] and not null.
        json monitors = json::array();
        GListModel* list = gdk_display_get_monitors(display);
        for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
            // g_list_model_get_item() hands over a reference, which adopt() takes without adding
            // another, so it is released at the end of each round.
            const auto monitor =
                GObjectPtr<GdkMonitor>::adopt(GDK_MONITOR(g_list_model_get_item(list, i)));
            monitors.push_back(monitor_json(monitor.get()));
        }
        return CommandAnswer::success(std::move(monitors));
    }
    if (command == "window.current_monitor") {
        // A window without a surface is on no monitor yet, so the answer is null and still a
        // success.
        return CommandAnswer::success(
            surface ? monitor_json(gdk_display_get_monitor_at_surface(display, surface)) : nullptr);
    }
    if (command == "window.primary_monitor") {
        return CommandAnswer::success(monitor_json(x11_primary_monitor(display)));
    }
    if (command == "window.monitor_from_point") {
        const auto x = args.find("x");
        const auto y = args.find("y");
        // Both the presence and the type are tested before get<double>(), which throws on a value
        // that is not a number. Whole numbers and fractions are both accepted.
        if (x == args.end() || y == args.end() || !x->is_number() || !y->is_number()) {
            return CommandAnswer::failure(name + ": x and y must be numbers");
        }
        GListModel* list = gdk_display_get_monitors(display);
        for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
            const auto monitor =
                GObjectPtr<GdkMonitor>::adopt(GDK_MONITOR(g_list_model_get_item(list, i)));
            const GdkRectangle area = device_area(monitor.get());
            const double px = x->get<double>(), py = y->get<double>();
            // The right and bottom edges are excluded, so neighbours do not share a point: with
            // 1920 wide monitors side by side, x = 1919.5 is on the first and x = 1920 on the
            // second. The point is compared in device pixels.
            if (px >= area.x && px < area.x + area.width && py >= area.y &&
                py < area.y + area.height) {
                return CommandAnswer::success(monitor_json(monitor.get()));
            }
        }
        // A point outside every monitor is a valid question with the answer null, not a failure.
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
        // The one command here that changes the window. Maximizing is a request to the window
        // manager, so the success says that it was sent, not that the state has already changed.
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
    // Same label rule as in window_query(): absent means this view, and the view shares its label
    // with the window.
    if (const auto label = args.find("label");
        label != args.end() && !(label->is_string() && *label == m_label)) {
        return CommandAnswer::failure(name + ": no such web view: " + dump(*label));
    }
    // The view sits in the window below the notice bar's overlay until the page closes it.
    const bool shown =
        m_view && m_window && gtk_widget_get_root(GTK_WIDGET(m_view)) == GTK_ROOT(m_window);
    // Tested before the check for a missing view, so that a closed view gives an empty list where
    // the other commands fail.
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
        // The result is in application pixels: a view 46 below the window's top at scale 2 answers
        // y = 92. Unlike the window positions, this needs no X11 query, so it works on other
        // backends too.
        if (!gtk_widget_compute_point(view, GTK_WIDGET(m_window), &at, &at)) {
            at = GRAPHENE_POINT_INIT(0, 0);
        }
        return CommandAnswer::success(
            point(static_cast<double>(at.x) * scale, static_cast<double>(at.y) * scale));
    }
    // Commands that reach this point while the view is gone have already failed above, with the
    // other message.
    return CommandAnswer::failure(name + " is not served by this host");
}

}  // namespace tansy::gtk
