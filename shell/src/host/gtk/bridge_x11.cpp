// Kept apart from the rest of the host: Xlib's macros (None, Bool, Status) clash with other code.
#include "bridge_x11.hpp"

#include <gdk/x11/gdkx.h>

#include <X11/Xatom.h>

namespace tansy::gtk {
namespace {

// Gate for the surface functions below: the gdk_x11_* calls and Xlib need a surface of the X11
// backend, and under Wayland this is false.
bool is_x11(GdkSurface* surface) {
    return surface && GDK_IS_X11_SURFACE(surface);
}

// GTK 4.18 deprecates these calls with no replacement (its X11 backend is to go), and GTK 4 has
// no other way to a window's place on the X server. They are let through here alone.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
Display* xdisplay_of(GdkDisplay* display) {
    return gdk_x11_display_get_xdisplay(display);
}
::Window xroot_of(GdkDisplay* display) {
    return gdk_x11_display_get_xrootwindow(display);
}
::Window xid_of(GdkSurface* surface) {
    return gdk_x11_surface_get_xid(surface);
}
Atom xatom_of(GdkDisplay* display, const char* name) {
    return gdk_x11_get_xatom_by_name_for_display(display, name);
}
GdkMonitor* primary_monitor_of(GdkDisplay* display) {
    return gdk_x11_display_get_primary_monitor(display);
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

std::optional<ScreenPoint> x11_surface_origin(GdkSurface* surface) {
    if (!is_x11(surface)) return std::nullopt;
    GdkDisplay* display = gdk_surface_get_display(surface);
    Display* xdisplay = xdisplay_of(display);
    ScreenPoint point;
    ::Window child = 0;
    if (!XTranslateCoordinates(xdisplay, xid_of(surface), xroot_of(display), 0, 0, &point.x,
                               &point.y, &child)) {
        return std::nullopt;
    }
    return point;
}

std::optional<FrameExtents> x11_frame_extents(GdkSurface* surface) {
    if (!is_x11(surface)) return std::nullopt;
    GdkDisplay* display = gdk_surface_get_display(surface);
    Display* xdisplay = xdisplay_of(display);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    FrameExtents extents;
    if (XGetWindowProperty(xdisplay, xid_of(surface), xatom_of(display, "_NET_FRAME_EXTENTS"), 0, 4,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data) {
        if (format == 32 && count == 4) {
            // Xlib hands 32-bit items out as longs.
            const auto* values = reinterpret_cast<const long*>(data);
            extents = {static_cast<int>(values[0]), static_cast<int>(values[1]),
                       static_cast<int>(values[2]), static_cast<int>(values[3])};
        }
        XFree(data);
    }
    return extents;
}

std::optional<ScreenPoint> x11_cursor_position(GdkDisplay* display) {
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    Display* xdisplay = xdisplay_of(display);
    ::Window root = 0, child = 0;
    ScreenPoint point;
    int window_x = 0, window_y = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(xdisplay, xroot_of(display), &root, &child, &point.x, &point.y, &window_x,
                       &window_y, &buttons)) {
        return std::nullopt;  // the pointer is on another screen
    }
    return point;
}

GdkMonitor* x11_primary_monitor(GdkDisplay* display) {
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return primary_monitor_of(display);
}

}  // namespace tansy::gtk
