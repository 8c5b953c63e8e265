// What only the X11 backend can tell: where windows and the pointer are on the screen. GTK 4 has
// no such queries; on another backend each answer is nothing.
#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace tansy::gtk {

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

// Left, right, top, bottom: the window manager's frame around a window, in device pixels.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// The top left corner of the surface's X window on the screen, in device pixels.
std::optional<ScreenPoint> x11_surface_origin(GdkSurface* surface);
// Zero extents when the window manager reports none.
std::optional<FrameExtents> x11_frame_extents(GdkSurface* surface);
std::optional<ScreenPoint> x11_cursor_position(GdkDisplay* display);
// Nothing when the display is not X11 or names no primary monitor.
GdkMonitor* x11_primary_monitor(GdkDisplay* display);

}  // namespace tansy::gtk
