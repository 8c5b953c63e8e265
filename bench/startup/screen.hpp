// The benchmark's view of its private X server: the colour at a point of the screen and the
// candidate's window on it.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace startup_bench {

class ProbeScreen {
  public:
    explicit ProbeScreen(const std::string& name);
    ~ProbeScreen();

    unsigned long pixel(int x, int y);

    // The largest mapped top-level window: only one candidate runs at a time.
    std::optional<XRectangle> top_window();

  private:
    Display* m_display;
};

bool near_colour(unsigned long a, unsigned long b, int tolerance);

inline constexpr unsigned long kRootColour = 0x000000;         // Xvfb -br
inline constexpr unsigned long kToolkitBackground = 0xF6F5F4;  // GTK's light window background
inline constexpr int kTolerance = 24;

}  // namespace startup_bench
