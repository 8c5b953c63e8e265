// The window's and the engine's events: the page's requests for new windows,
// permissions, closing and full screen, and the web view following the main window's size, place
// and focus. The engine's processes are engine_processes' concern.
#pragma once

#include "bridge.hpp"
#include "context.hpp"
#include "faults.hpp"
#include "main_window.hpp"
#include "notice_bar.hpp"
#include "web_view.hpp"

#include <functional>

namespace tansy::win32 {

class ViewEvents {
  public:
    // `make_again` makes the web view anew, as at start, once the engine's browser process has
    // ended; it runs from the main window's messages (make_again_later), never inside one of the
    // engine's events.
    ViewEvents(const ShellContext& context, FaultHolder& faults, MainWindow& window,
               WebView& web_view, Bridge& bridge, NoticeBar& notice,
               std::function<void()> make_again)
        : m_context(context),
          m_faults(faults),
          m_window(window),
          m_web_view(web_view),
          m_bridge(bridge),
          m_notice(notice),
          m_make_again(std::move(make_again)) {}
    ~ViewEvents();
    ViewEvents(const ViewEvents&) = delete;
    ViewEvents& operator=(const ViewEvents&) = delete;

    // The page's requests (closing its window, new documents, new windows and permissions); where
    // it may navigate is navigation_rules' concern.
    void add_page_handlers();
    // The view's focus and full-screen changes, once it is shown.
    void add_view_handlers();
    // From now on the web view keeps to the main window's client area and takes its focus.
    void follow_window();

    void fit_to_window();
    // Puts the keyboard focus into the page, now when the window can take it (it is the active
    // window, neither minimized nor disabled), else once it can.
    void move_focus();
    // Tells the engine to draw the page, each time the web view is made: unless the window is
    // minimized, as from then on.
    void show_view();
    // Has the web view made anew from the main window's messages.
    void make_again_later();

  private:
    static LRESULT CALLBACK follow(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT_PTR id, DWORD_PTR self);
    void on_main_window_message(UINT message, WPARAM wparam);
    void move_focus_if_wanted();
    // The window has the keyboard again: it goes where the user left it.
    void restore_focus();
    void follow_minimized();

    const ShellContext& m_context;
    FaultHolder& m_faults;
    MainWindow& m_window;
    WebView& m_web_view;
    Bridge& m_bridge;
    NoticeBar& m_notice;
    std::function<void()> m_make_again;
    bool m_following = false;
    bool m_view_focused = false;
    bool m_focus_wanted = false;  // the page is to have the focus once the window can take it
    bool m_view_hidden = false;   // the engine was told the page is not seen
};

}  // namespace tansy::win32
