// The X client half of the harness: looking at the program's windows and pixels, and poking them
// with the XTEST extension as a user's pointer and keyboard would.
#include "harness.hpp"

// Xlib defines macros (None, Bool) that clash with other names: it comes last.
#include <X11/Xlib.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>
#include <thread>

namespace tansy::test {

XClient::XClient(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {
    if (!m_display) throw std::runtime_error("cannot open display " + display);
    // Windows come and go between a listing and a query of them, and Xlib's default
    // handler would end the test process for that: a query of a gone window yields nothing.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

XClient::~XClient() {
    XCloseDisplay(m_display);
}

std::vector<unsigned long> XClient::cardinals(Window window, const char* property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(m_display, window, XInternAtom(m_display, property, False), 0, 1 << 20,
                           False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (format == 32) {
            // Xlib hands 32-bit items out as longs, sign-extended.
            const auto* longs = reinterpret_cast<const long*>(data);
            for (unsigned long i = 0; i < count; ++i) values.push_back(longs[i] & 0xFFFFFFFFUL);
        }
        XFree(data);
    }
    return values;
}

std::vector<XWindow> XClient::windows_of(pid_t pid) {
    std::vector<XWindow> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
        const std::vector<unsigned long> owner = cardinals(children[i], "_NET_WM_PID");
        if (owner.empty() || static_cast<pid_t>(owner[0]) != pid) continue;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(m_display, children[i], &attributes) &&
            attributes.map_state == IsViewable && attributes.width > 1) {
            found.push_back(children[i]);
        }
    }
    if (children) XFree(children);
    return found;
}

std::optional<XWindow> XClient::wait_window(pid_t pid, std::chrono::milliseconds timeout) {
    std::optional<XWindow> window;
    eventually(
        [&] {
            const std::vector<XWindow> windows = windows_of(pid);
            if (!windows.empty()) window = windows.front();
            return window.has_value();
        },
        timeout);
    return window;
}

std::string XClient::title(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_NAME", False), 0,
                           1024, False, XInternAtom(m_display, "UTF8_STRING", False), &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        text.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return text;
}

Geometry XClient::geometry(Window window) {
    XWindowAttributes attributes;
    XGetWindowAttributes(m_display, window, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

void XClient::close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XFlush(m_display);
}

unsigned long XClient::pixel(int x, int y) {
    XImage* image =
        XGetImage(m_display, DefaultRootWindow(m_display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
}

std::vector<unsigned long> XClient::pixels(const Geometry& area) {
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), area.x, area.y,
                              static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                              AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<unsigned long> values;
    values.reserve(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height));
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) values.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
    }
    XDestroyImage(image);
    return values;
}

std::optional<std::vector<unsigned long>> XClient::still_pixels(const Geometry& area,
                                                                std::chrono::milliseconds timeout) {
    std::vector<unsigned long> shot = pixels(area);
    const bool still = eventually(
        [&] {
            std::this_thread::sleep_for(300ms);
            std::vector<unsigned long> next = pixels(area);
            const bool same = next == shot;
            shot = std::move(next);
            return same;
        },
        timeout);
    if (!still) return std::nullopt;
    return shot;
}

std::vector<std::pair<bool, std::string>> XClient::state_requests(XWindow window) {
    if (!m_watching_root) {
        // Requests to the window manager go to the root window as client messages.
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, False);
        m_watching_root = true;
    }
    const Atom wm_state = XInternAtom(m_display, "_NET_WM_STATE", False);
    XSync(m_display, False);
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type != ClientMessage || event.xclient.message_type != wm_state) continue;
        for (const long property : {event.xclient.data.l[1], event.xclient.data.l[2]}) {
            if (property == 0) continue;
            char* name = XGetAtomName(m_display, static_cast<Atom>(property));
            m_state_requests.push_back(
                {event.xclient.window, {event.xclient.data.l[0] == 1, name}});
            XFree(name);
        }
    }
    std::vector<std::pair<bool, std::string>> requests;
    for (const auto& [target, request] : m_state_requests) {
        if (target == window) requests.push_back(request);
    }
    return requests;
}

void XClient::move(XWindow window, int x, int y) {
    XMoveWindow(m_display, window, x, y);
    XSync(m_display, False);
}

bool XClient::drag(int from_x, int from_y, int to_x, int to_y, const std::function<bool()>& began,
                   const std::function<bool()>& over_target) {
    // A toolkit that is still settling its freshly placed window (a motion it makes up on its
    // own, without the held button, under load) ends the press it was tracking, and no drag
    // starts from it. A hand would simply try again; so does this, a few times.
    constexpr int kAttempts = 3;
    bool started = false;
    for (int attempt = 0; attempt < kAttempts && !started; ++attempt) {
        move_pointer(from_x, from_y);
        std::this_thread::sleep_for(200ms);
        button(1, true);
        std::this_thread::sleep_for(200ms);
        // A drag starts only after the pointer has moved a little with the button held.
        constexpr int kSteps = 8;
        for (int i = 1; i <= kSteps; ++i) {
            move_pointer(from_x + (to_x - from_x) * i / kSteps,
                         from_y + (to_y - from_y) * i / kSteps);
            std::this_thread::sleep_for(60ms);
        }
        started = eventually(began, 10s);
        if (!started) {
            button(1, false);
            sync();
            std::this_thread::sleep_for(300ms);
        }
    }
    if (!started) return false;
    // Each motion makes the source send its position again, so a slow start is caught up with.
    int nudge = 0;
    const bool seen = eventually([&] {
        move_pointer(to_x + (nudge++ % 2), to_y);
        return over_target();
    });
    std::this_thread::sleep_for(100ms);
    button(1, false);
    sync();
    return seen;
}

void XClient::move_pointer(int x, int y) {
    XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
    XFlush(m_display);
}

void XClient::button(unsigned int number, bool press) {
    XTestFakeButtonEvent(m_display, number, press, CurrentTime);
    XFlush(m_display);
}

void XClient::click(int x, int y, unsigned int number) {
    move_pointer(x, y);
    std::this_thread::sleep_for(30ms);
    button(number, true);
    std::this_thread::sleep_for(30ms);
    button(number, false);
    sync();
}

void XClient::key(const char* keysym, std::initializer_list<const char*> modifiers) {
    auto code = [this](const char* name) {
        return XKeysymToKeycode(m_display, XStringToKeysym(name));
    };
    for (const char* modifier : modifiers) XTestFakeKeyEvent(m_display, code(modifier), True, 0);
    XTestFakeKeyEvent(m_display, code(keysym), True, 0);
    XTestFakeKeyEvent(m_display, code(keysym), False, 0);
    for (const char* modifier : modifiers) XTestFakeKeyEvent(m_display, code(modifier), False, 0);
    sync();
}

void XClient::sync() {
    XSync(m_display, False);
}

}  // namespace tansy::test
