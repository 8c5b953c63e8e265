#include "view_events.hpp"

#include "navigation.hpp"

#include <string>
#include <utility>

namespace tansy::gtk {

ViewEvents::ViewEvents(GtkWindow* window, GtkOverlay* overlay, WebKitWebView* view,
                       CallbackGuard& guard, Saves& saves, NoticeBar& notices,
                       std::function<void()> load_page, std::string origin,
                       ForeignPages foreign_pages)
    : m_window(window),
      m_overlay(overlay),
      m_view(view),
      m_guard(guard),
      m_saves(saves),
      m_notices(notices),
      m_load_page(std::move(load_page)),
      m_origin(std::move(origin)),
      m_foreign_pages(foreign_pages) {
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));

    // Reload loads the page afresh from the store; WebKitGTK itself binds no reload key.
    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    for (const char* trigger : {"F5", "<Control>r"}) {
        gtk_shortcut_controller_add_shortcut(
            GTK_SHORTCUT_CONTROLLER(shortcuts),
            gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger),
                             gtk_callback_action_new(
                                 [](GtkWidget*, GVariant*, gpointer self) -> gboolean {
                                     auto* events = static_cast<ViewEvents*>(self);
                                     if (events->m_view) webkit_web_view_reload(events->m_view);
                                     return TRUE;
                                 },
                                 this, nullptr)));
    }
    gtk_widget_add_controller(GTK_WIDGET(m_window), shortcuts);

    // A new window is never opened, in the program or elsewhere.
    connect(
        m_view, "create",
        [](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; },
        nullptr);
    connect(
        m_view, "decide-policy",
        [](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
           gpointer self) -> gboolean {
            auto* events = static_cast<ViewEvents*>(self);
            return events->m_guard.run_or<gboolean>(
                FALSE, [&] { return events->decide_policy(decision, type); });
        },
        this);
    // window.close() takes the page away and leaves the window open, empty. The view leaves the
    // window later, from the event loop, since WebKit still uses it after emitting this signal.
    connect(
        m_view, "close",
        [](WebKitWebView*, gpointer self) {
            auto* events = static_cast<ViewEvents*>(self);
            if (events->m_close_source != 0) return;
            events->m_close_source = g_idle_add(
                [](gpointer self) -> gboolean {
                    auto* events = static_cast<ViewEvents*>(self);
                    events->m_close_source = 0;
                    events->m_guard.run([events] { events->close_view(); });
                    return G_SOURCE_REMOVE;
                },
                events);
        },
        this);
    // A crash, the system reclaiming memory, a kill: without a word the window would keep the
    // page's last picture and answer nothing.
    connect(
        m_view, "web-process-terminated",
        [](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
            auto* events = static_cast<ViewEvents*>(self);
            // Only the program could end it through the engine's interface, and it never does.
            if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
            events->m_guard.run([events] { events->page_stopped(); });
        },
        this);
    // A page that does not answer for a while (a long script, a busy system) has not stopped:
    // the user may wait for it or reload it.
    connect(
        m_view, "notify::is-web-process-responsive",
        [](WebKitWebView*, GParamSpec*, gpointer self) {
            auto* events = static_cast<ViewEvents*>(self);
            events->m_guard.run([events] { events->responsiveness_changed(); });
        },
        this);
    // The window follows the page into and out of full screen.
    connect(
        m_view, "enter-fullscreen",
        [](WebKitWebView*, gpointer window) -> gboolean {
            gtk_window_fullscreen(GTK_WINDOW(window));
            return FALSE;
        },
        m_window);
    connect(
        m_view, "leave-fullscreen",
        [](WebKitWebView*, gpointer window) -> gboolean {
            gtk_window_unfullscreen(GTK_WINDOW(window));
            return FALSE;
        },
        m_window);
}

ViewEvents::~ViewEvents() {
    if (m_close_source != 0) g_source_remove(m_close_source);
    if (m_view) {
        g_signal_handlers_disconnect_by_data(m_view, this);
        g_signal_handlers_disconnect_by_data(m_view, m_window);
        g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    }
}

gboolean ViewEvents::decide_policy(WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type) const {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // An answer that the engine would not show, or that asks to be saved, would become a
        // download the program did not start: it is dropped instead.
        auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(answer);
        SoupMessageHeaders* headers =
            response ? webkit_uri_response_get_http_headers(response) : nullptr;
        const char* disposition =
            headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
        if (!webkit_response_policy_decision_is_mime_type_supported(answer) ||
            (disposition && asks_to_be_saved(disposition))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // A middle click, or a click with Ctrl or Shift, asks for another window, which nothing
    // opens.
    if (webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        (webkit_navigation_action_get_mouse_button(action) == 2 ||
         (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // The main frame and every frame in it stay on the program's origin, wherever a link, a
    // script, a refresh or a redirect would take them; nothing opens elsewhere either, the
    // user's browser included: the page links nowhere.
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (m_foreign_pages == ForeignPages::refused && !may_navigate(target ? target : "", m_origin)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void ViewEvents::page_stopped() {
    end_spell();
    m_saves.fail_running(SaveFailure::Cause::page_stopped);
    const PageRecovery::Action action = m_recovery.page_stopped(PageRecovery::Clock::now());
    const std::string message = PageRecovery::message(action);
    if (!m_notices.update(m_recovery_notice, NoticeBar::Kind::problem, message)) {
        m_recovery_notice = m_notices.post(NoticeBar::Kind::problem, message);
    }
    m_notices.announce(m_recovery_notice);
    if (action == PageRecovery::Action::reload) m_load_page();
}

void ViewEvents::responsiveness_changed() {
    if (!m_view) return;
    if (webkit_web_view_get_is_web_process_responsive(m_view)) {
        const bool focus_in_offer = m_notices.has_focus();
        end_spell();
        if (focus_in_offer) focus_page();
        return;
    }
    // Nothing is reloaded and nothing counts as a stop.
    if (!m_hang.not_answering()) return;
    m_offer = m_notices.offer(
        NoticeBar::Kind::problem, PageHang::message(),
        {{PageHang::wait_label(), [this] { m_guard.run([this] { choose_wait(); }); }},
         {PageHang::reload_label(), [this] { m_guard.run([this] { choose_reload(); }); }}});
    // The keyboard goes to "Wait", which a screen reader reads as a button alone.
    m_notices.announce(m_offer);
}

void ViewEvents::end_spell() {
    if (m_hang.answering()) m_notices.remove(m_offer);
    m_offer = 0;
}

void ViewEvents::choose_wait() {
    m_hang.wait();
    focus_page();
}

void ViewEvents::choose_reload() {
    end_spell();
    if (!m_view) return;
    // The process that does not answer would not load the page either: it goes, with what it was
    // saving, and a new one loads the page. Ended by the program, its end counts as no stop.
    m_saves.fail_running(SaveFailure::Cause::page_stopped);
    webkit_web_view_terminate_web_process(m_view);
    m_load_page();
    focus_page();
}

void ViewEvents::focus_page() {
    if (m_view) gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

void ViewEvents::close_view() {
    if (!m_view || m_closed_view) return;
    m_closed_view = GObjectPtr<WebKitWebView>::retain(m_view);
    gtk_overlay_set_child(m_overlay, nullptr);
}

}  // namespace tansy::gtk
