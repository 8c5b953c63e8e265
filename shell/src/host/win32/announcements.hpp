// What the bar tells screen readers besides its window text. Each outcome it tells (a save's end,
// a page that does not answer or stopped) is one UI Automation notification from the bar's own
// element, which screen readers speak as it comes; the bar's element also says how urgent its
// words are (its live setting), and for the clients of the older interface, Active
// Accessibility, the bar is an alert whose state holds that level, as that interface documents
// alerts. A Windows without UI Automation's notifications (before Windows 10 1709) hears the
// older interface's alert event instead.
#pragma once

#include "com.hpp"

#include <windows.h>

#include <uiautomationcore.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tansy::win32 {

enum class Urgency {
    polite,  // said at the next pause: what the user asked for is done
    urgent,  // said at once: something failed and the user has something to do
};

// UiaRaiseNotificationEvent, with its notification kind and processing as the numbers UI
// Automation gives them (the toolchain's headers are older than they are).
using RaiseNotification = std::function<HRESULT(IRawElementProviderSimple* element, int kind,
                                                int processing, BSTR text, BSTR activity)>;

// UI Automation's NotificationKind and NotificationProcessing values used here.
inline constexpr int kNotificationActionCompleted = 2;
inline constexpr int kNotificationActionAborted = 3;
inline constexpr int kProcessingImportantAll = 0;
inline constexpr int kProcessingAll = 2;
// The activity the bar's notifications are raised under.
inline constexpr wchar_t kNoticeActivity[] = L"tansyfold.notice";

// The system's, loaded from UIAutomationCore.dll; empty where the system has none.
RaiseNotification system_notifications();

class Announcer {
  public:
    explicit Announcer(RaiseNotification raise);
    // Lets UI Automation know the element is gone; the window must be detached first.
    ~Announcer();
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

    // The bar's window, once it is made; detach() as it is destroyed.
    void attach(HWND window);
    void detach();
    // The answer to the window's WM_GETOBJECT: the bar's element when UI Automation asks for it.
    std::optional<LRESULT> answer(WPARAM wparam, LPARAM lparam);
    // How urgent what the bar shows is; nothing while it shows nothing worth an alert.
    void set_urgency(std::optional<Urgency> urgency);
    // Tells screen readers `text`, once.
    void announce(const std::wstring& text, Urgency urgency);

  private:
    struct State;
    class Element;

    RaiseNotification m_raise;
    std::shared_ptr<State> m_state;
    ComPtr<IRawElementProviderSimple> m_element;
};

}  // namespace tansy::win32
