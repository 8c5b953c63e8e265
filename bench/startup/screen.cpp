/*
 * Reads colours and window geometry from an X display over one connection, opened by the
 * constructor and closed by the destructor. Both queries start at the root window, so they see
 * what other clients have put on the screen. The colour comparison stands apart and needs no
 * display.
 */
#include "screen.hpp"

#include "common.hpp"

#include <X11/Xutil.h>

#include <cstdlib>

namespace startup_bench {

ProbeScreen::ProbeScreen(const std::string& name) : m_display(XOpenDisplay(name.c_str())) {
    if (!m_display) fail("cannot open display " + name);
    // Windows come and go between a listing and a query of them, and Xlib's default
    // handler would end the benchmark for that: a query of a gone window yields nothing.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

ProbeScreen::~ProbeScreen() {
    XCloseDisplay(m_display);
}

unsigned long ProbeScreen::pixel(int x, int y) {
    XImage* image =
        XGetImage(m_display, DefaultRootWindow(m_display), x, y, 1, 1, AllPlanes, ZPixmap);
    // A failed read gives 0, which is also the value of a black pixel.
    if (!image) return 0;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
}

std::optional<XRectangle> ProbeScreen::top_window() {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count);
    std::optional<XRectangle> best;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(m_display, children[i], &a) || a.map_state != IsViewable)
            continue;
        if (a.width < 200 || a.height < 200) continue;
        // The strict comparison keeps the first of two equal areas, the lower one in the stacking
        // order, as XQueryTree lists children from bottom to top.
        if (!best || a.width * a.height > best->width * best->height) {
            best = XRectangle{static_cast<short>(a.x), static_cast<short>(a.y),
                              static_cast<unsigned short>(a.width),
                              static_cast<unsigned short>(a.height)};
        }
    }
    if (children) XFree(children);
    return best;
}

// Compares byte by byte, so a difference in one channel cannot carry into the next. With tolerance
// 24, 0xF6F5F4 matches 0xFFFFFF (differences 9, 10 and 11); a difference of exactly 24 still
// passes.
bool near_colour(unsigned long a, unsigned long b, int tolerance) {
    for (int shift : {0, 8, 16}) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(ca - cb) > tolerance) return false;
    }
    return true;
}

}  // namespace startup_bench
