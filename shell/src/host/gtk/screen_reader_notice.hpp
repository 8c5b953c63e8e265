// Tells the user, once, when a screen reader runs but this system's GTK cannot pass the page on
// to it. Whether one runs is the accessibility bus's own word (org.a11y.Status's
// ScreenReaderEnabled on the session bus), followed while the program runs: a screen reader
// started later is told about as well.
#pragma once

#include "gobject.hpp"
#include "guard.hpp"
#include "notice_bar.hpp"
#include "screen_readers.hpp"

#include <gio/gio.h>

namespace tansy::gtk {

// The GTK the program runs with, read at run time.
ToolkitVersion running_toolkit_version();

class ScreenReaderNotice {
  public:
    // With a GTK that passes the page on, nothing is asked of any bus.
    ScreenReaderNotice(ToolkitVersion toolkit, NoticeBar& notices, CallbackGuard& guard);
    ~ScreenReaderNotice();
    ScreenReaderNotice(const ScreenReaderNotice&) = delete;
    ScreenReaderNotice& operator=(const ScreenReaderNotice&) = delete;

  private:
    void take_proxy(GDBusProxy* proxy);
    void check();

    ToolkitVersion m_toolkit;
    NoticeBar& m_notices;
    CallbackGuard& m_guard;
    GObjectPtr<GCancellable> m_cancellable;
    GObjectPtr<GDBusProxy> m_status;
    bool m_told = false;
};

}  // namespace tansy::gtk
