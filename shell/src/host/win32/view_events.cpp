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
    // Tab past the page's last control (or Shift+Tab past its first) goes on to the bar's buttons
    // that wait for Tab; from them, on to the page again.
    check_setup(
        m_web_view.controller->add_MoveFocusRequested(
            guarded_handler<ICoreWebView2MoveFocusRequestedEventHandler>(
                m_faults,
                [this](ICoreWebView2Controller*, ICoreWebView2MoveFocusRequestedEventArgs* args) {
                    COREWEBVIEW2_MOVE_FOCUS_REASON reason{};
                    check(args->get_Reason(&reason), "get_Reason");
                    if (reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC) return;
                    if (m_notice.take_keyboard(reason == COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT)) {
                        check(args->put_Handled(TRUE), "put_Handled");
                    }
                })
                .get(),
            &token),
        "add_MoveFocusRequested");
    m_notice.on_keyboard_leaving([this](bool forward) {
        if (!m_web_view.controller) return;
        m_web_view.controller->MoveFocus(forward ? COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT
                                                 : COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS);
    });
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
    m_focus_wanted = true;
    move_focus_if_wanted();
}

void ViewEvents::show_view() {
    m_view_hidden = IsIconic(m_window.handle()) != FALSE;
    check_setup(m_web_view.controller->put_IsVisible(m_view_hidden ? FALSE : TRUE),
                "put_IsVisible");
}

void ViewEvents::make_again_later() {
    if (m_window.exists()) PostMessageW(m_window.handle(), kMakeAgain, 0, 0);
}

void ViewEvents::move_focus_if_wanted() {
    // Nothing documents what the engine does when asked to focus a window that cannot take the
    // focus; asking would take the foreground from the program the user is in, where it works.
    const HWND main = m_window.handle();
    if (!m_focus_wanted || !m_web_view.controller || !m_web_view.window ||
        GetActiveWindow() != main || IsIconic(main) || !IsWindowEnabled(main)) {
        return;
    }
    m_focus_wanted = false;
    // An engine that has just died refuses, says so through ProcessFailed, and is made again.
    m_web_view.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void ViewEvents::restore_focus() {
    // The window's own focus, as the system gives it on activation, is no place for the keyboard.
    if (!m_notice.restore_focus()) move_focus();
}

void ViewEvents::follow_minimized() {
    // The engine lowers its work for a page that is not seen, as its documentation asks of a
    // minimized window.
    const bool hidden = IsIconic(m_window.handle()) != FALSE;
    if (hidden == m_view_hidden || !m_web_view.controller || !m_web_view.window) return;
    m_view_hidden = hidden;
    m_web_view.controller->put_IsVisible(hidden ? FALSE : TRUE);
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
            follow_minimized();
            if (wparam != SIZE_MINIMIZED) {
                fit_to_window();
                // A window restored while it was active gets no WM_SETFOCUS.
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
            restore_focus();
            break;
        case WM_ENTERSIZEMOVE:
            if (!m_notice.has_focus()) move_focus();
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
