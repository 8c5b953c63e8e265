// The main window: a top-level Win32 window at the configured client size in logical pixels, the
// configured title and icon, following the system's light or dark setting.
#pragma once

#include "config.hpp"
#include "context.hpp"
#include "desktop.hpp"

#include <windows.h>

#include <functional>
#include <memory>

namespace tansy::win32 {

// Makes the process aware of each monitor's scale, so that windows are measured in device
// pixels and 800 logical pixels become 1000 at 125 %. Done at run time because the manifest says
// nothing of it, and before any window (a dialog included) is made, or that window is stretched
// and blurred on a scaled display. Systems too old for per-monitor scales get the system's.
void become_dpi_aware();

// The dots per inch of the monitor `window` is on.
UINT window_dpi(HWND window);

// The system's "apps use dark theme" setting.
bool system_prefers_dark();

struct IconDeleter {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// A 32 x 32 icon from straight-alpha RGBA pixels.
IconHandle make_icon(const WindowIcon& icon);

class MainWindow {
  public:
    // `show_command` is the program's starter's wish: minimized or maximized windows start so,
    // any other shows the window as configured; one that does not activate (a shortcut set to
    // start minimized gives SW_SHOWMINNOACTIVE) leaves the foreground where it is. The window keeps
    // inside its monitor's work area as `desktop` gives it. `on_destroyed` runs when the window is
    // destroyed, by whatever means.
    MainWindow(const WindowConfig& config, const WindowIcon& icon, int show_command,
               const Desktop& desktop, std::function<void()> on_destroyed);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND handle() const { return m_window; }
    // Nothing once the window is gone.
    bool exists() const { return m_window != nullptr; }

    // Covers the whole monitor without a frame, or returns to where and how the window was.
    void set_full_screen(bool full_screen);
    bool is_full_screen() const { return m_full_screen; }

    // The window's scale: its monitor's dots per inch over 96.
    double scale() const;

    // Runs `closing` when the window is asked to close (its close box, Alt+F4, the task bar),
    // before it goes; a request that comes meanwhile is the same close. Empty: nothing runs.
    void before_close(std::function<void()> closing) { m_before_close = std::move(closing); }

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    HWND m_window = nullptr;
    IconHandle m_icon;
    std::function<void()> m_on_destroyed;
    std::function<void()> m_before_close;
    bool m_closing = false;
    bool m_full_screen = false;
    LONG_PTR m_saved_style = 0;
    WINDOWPLACEMENT m_saved_placement{};
};

}  // namespace tansy::win32
