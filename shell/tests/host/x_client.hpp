// The host tests' own client of the private X server: it finds the program's window, reads its
// title, place and pixels, and moves the pointer, clicks and types as a user would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace tansy::test {

using XWindow = unsigned long;  // an X window id, kept apart from Xlib's macros

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class XClient {
  public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // The mapped top-level window of the process, waiting for it to appear.
    std::optional<XWindow> wait_window(
        pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    std::vector<XWindow> windows_of(pid_t pid);
    std::string title(XWindow window);
    Geometry geometry(XWindow window);  // position on the root, inner size
    std::vector<unsigned long> cardinals(XWindow window, const char* property);
    // Asks the window to close as a window manager's close button does.
    void close(XWindow window);
    // 0xRRGGBB of a pixel of the screen.
    unsigned long pixel(int x, int y);
    // 0xRRGGBB of every pixel of an area of the screen, row by row.
    std::vector<unsigned long> pixels(const Geometry& area);
    // The area's pixels once two looks 300 ms apart agree: painted, and holding still. Nothing when
    // it does not settle within `timeout`.
    std::optional<std::vector<unsigned long>> still_pixels(
        const Geometry& area, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // What a window asked the window manager to add to (true) or remove from (false) its state,
    // e.g. {true, "_NET_WM_STATE_FULLSCREEN"}; there is no window manager to grant it here.
    // Requests are seen from the first call on.
    std::vector<std::pair<bool, std::string>> state_requests(XWindow window);
    void move(XWindow window, int x, int y);
    void move_pointer(int x, int y);
    // Presses at `from`, moves in small steps to `to` and releases there, as a hand drags. A
    // press from which the source began no drag (`began` stays false) is released and tried
    // again. The button stays held, the pointer nudged, until `over_target` says the target has
    // seen the drag arrive (or 30 s have passed): a release before the drop handshake ends cancels
    // the drop. Returns whether the target saw the drag before the release.
    bool drag(int from_x, int from_y, int to_x, int to_y, const std::function<bool()>& began,
              const std::function<bool()>& over_target);
    void button(unsigned int button, bool press);
    void click(int x, int y, unsigned int button = 1);
    void key(const char* keysym, std::initializer_list<const char*> modifiers = {});
    void sync();

  private:
    _XDisplay* m_display;
    bool m_watching_root = false;
    std::vector<std::pair<XWindow, std::pair<bool, std::string>>> m_state_requests;
};

}  // namespace tansy::test
