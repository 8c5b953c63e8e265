#include "view_events.hpp"

#include "commands.hpp"
#include "environment_options.hpp"

#include <commctrl.h>

namespace tansy::win32 {
namespace {

constexpr UINT_PTR kFollowWindow = 1;
// Posted to the main window once the engine's browser process has ended.
constexpr UINT kMakeAgain = WM_APP + 2;

}  // namespace

ViewEvents::~ViewEvents() {
    if (m_following && m_window.exists()) {
        RemoveWindowSubclass(m_window.handle(), &ViewEvents::follow, kFollowWindow);
    }
}

void ViewEvents::add_page_handlers() {
    ICoreWebView2& view = *m_web_view.view.get();
    EventRegistrationToken token{};
    check_setup(view.add_WindowCloseRequested(
                    guarded_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
                        m_faults,
                        [this](ICoreWebView2*, IUnknown*) {
                            // The page goes; the window stays, empty. The engine is done with the
                            // view before the window it draws in goes away under it.
                            if (m_web_view.controller) m_web_view.controller->Close();
                            m_web_view.controller.reset();
                            m_web_view.view.reset();
                            m_web_view.environment.reset();
                            if (m_web_view.window) DestroyWindow(m_web_view.window);
                        })
                        .get(),
                    &token),
                "add_WindowCloseRequested");
    check_setup(
        view.add_ContentLoading(guarded_handler<ICoreWebView2ContentLoadingEventHandler>(
                                    m_faults,
                                    [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                        // Listeners belong to the document that registered them.
                                        m_bridge.forget_listeners();
                                    })
                                    .get(),
                                &token),
        "add_ContentLoading");
    check_setup(view.add_NavigationCompleted(
                    guarded_handler<ICoreWebView2NavigationCompletedEventHandler>(
                        m_faults, [](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {})
                        .get(),
                    &token),
                "add_NavigationCompleted");
    // Nothing opens anywhere: not in the program, not in the user's browser.
    check_setup(view.add_NewWindowRequested(
                    guarded_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                        m_faults,
                        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                            check(args->put_Handled(TRUE), "put_Handled");
                        })
                        .get(),
                    &token),
                "add_NewWindowRequested");
    // One save starts two downloads at once, and the engine asks the user before a page's second
    // one and keeps a "Block" in the profile: from then on the second file would never land while
    // the page says it was saved. The program's own page may; every other request and every other
    // page is left to the engine.
    check_setup(view.add_PermissionRequested(
                    guarded_handler<ICoreWebView2PermissionRequestedEventHandler>(
                        m_faults,
                        [this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                            COREWEBVIEW2_PERMISSION_KIND kind{};
                            CoTaskString uri;
                            if (FAILED(args->get_PermissionKind(&kind)) ||
                                kind != COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS ||
                                FAILED(args->get_Uri(uri.put())) ||
                                origin_of(narrow(uri.view())) != m_context.page_origin()) {
                                return;
                            }
                            check(args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW),
                                  "put_State");
                        })
                        .get(),
                    &token),
                "add_PermissionRequested");
}

void ViewEvents::add_view_handlers() {
    EventRegistrationToken token{};
    check_setup(
        m_web_view.controller->add_GotFocus(
            guarded_handler<ICoreWebView2FocusChangedEventHandler>(
                m_faults, [this](ICoreWebView2Controller*, IUnknown*) { m_view_focused = true; })
                .get(),
            &token),
        "add_GotFocus");
    check_setup(
        m_web_view.controller->add_LostFocus(
            guarded_handler<ICoreWebView2FocusChangedEventHandler>(
                m_faults, [this](ICoreWebView2Controller*, IUnknown*) { m_view_focused = false; })
                .get(),
            &token),
        "add_LostFocus");
    check_setup(m_web_view.view->add_ContainsFullScreenElementChanged(
                    guarded_handler<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
                        m_faults,
                        [this](ICoreWebView2* sender, IUnknown*) {
                            BOOL full_screen = FALSE;
                            check(sender->get_ContainsFullScreenElement(&full_screen),
                                  "get_ContainsFullScreenElement");
                            m_window.set_full_screen(full_screen != FALSE);
                        })
                        .get(),
                    &token),
                "add_ContainsFullScreenElementChanged");
}

void ViewEvents::follow_window() {
    if (m_following) return;
    if (!SetWindowSubclass(m_window.handle(), &ViewEvents::follow, kFollowWindow,
                           reinterpret_cast<DWORD_PTR>(this))) {
        throw SetupError("cannot follow the main window");
    }
    m_following = true;
}

void ViewEvents::move_focus() {
    // A wish, not a need: the engine refuses while the window is minimized or disabled, and the
    // wish is kept until the window is back and active.
    if (!m_web_view.controller || !m_web_view.window) return;
    m_focus_wanted =
        FAILED(m_web_view.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC));
}

void ViewEvents::make_again_later() {
    if (m_window.exists()) PostMessageW(m_window.handle(), kMakeAgain, 0, 0);
}

void ViewEvents::move_focus_if_wanted() {
    // A window restored while it was active keeps the focus it had and gets no WM_SETFOCUS.
    if (m_focus_wanted && GetActiveWindow() == m_window.handle() && !IsIconic(m_window.handle())) {
        move_focus();
    }
}

void ViewEvents::fit_to_window() {
    RECT client{};
    GetClientRect(m_window.handle(), &client);
    if (m_web_view.window) {
        SetWindowPos(m_web_view.window, nullptr, 0, 0, client.right, client.bottom,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    }
    // Following the window is never worth ending the program for: an engine that has just died
    // refuses, says so through ProcessFailed, and is made again at the window's size.
    if (m_web_view.controller && m_web_view.window) m_web_view.controller->put_Bounds(client);
    m_notice.fit();
}

LRESULT CALLBACK ViewEvents::follow(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR /*id*/, DWORD_PTR self) {
    auto* events = reinterpret_cast<ViewEvents*>(self);
    if (message == kMakeAgain) {
        events->m_faults.run([&] { events->m_make_again(); });
        return 0;
    }
    events->m_faults.run([&] { events->on_main_window_message(message, wparam); });
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, &ViewEvents::follow, kFollowWindow);
        events->m_following = false;
    }
    return DefSubclassProc(window, message, wparam, lparam);
}

void ViewEvents::on_main_window_message(UINT message, WPARAM wparam) {
    switch (message) {
        case WM_SIZE:
            if (wparam != SIZE_MINIMIZED) {
                fit_to_window();
                move_focus_if_wanted();
                RECT client{};
                GetClientRect(m_window.handle(), &client);
                m_bridge.emit("window:resized", size_json(client.right, client.bottom));
            }
            break;
        case WM_MOVE:
        case WM_MOVING:
            if (m_web_view.controller) m_web_view.controller->NotifyParentWindowPositionChanged();
            if (message == WM_MOVE) {
                RECT outer{};
                GetWindowRect(m_window.handle(), &outer);
                m_bridge.emit("window:moved", position_json(outer.left, outer.top));
            }
            break;
        case WM_SETFOCUS:
        case WM_ENTERSIZEMOVE:
            move_focus();
            break;
        case WM_ACTIVATE:
            if (LOWORD(wparam) != WA_INACTIVE) move_focus_if_wanted();
            m_bridge.emit(LOWORD(wparam) == WA_INACTIVE ? "window:unfocused" : "window:focused",
                          nullptr);
            break;
        case WM_CLOSE:
            // Reported, never refused.
            m_bridge.emit("window:close-requested", nullptr);
            break;
        case WM_DESTROY:
            if (m_web_view.controller) {
                m_web_view.controller->Close();
                m_web_view.controller.reset();
            }
            break;
        default:
            break;
    }
}

}  // namespace tansy::win32
