#include "engine_processes.hpp"

namespace tansy::win32 {

void EngineProcesses::add_handlers() {
    EventRegistrationToken token{};
    check_setup(m_web_view.view->add_ProcessFailed(
                    guarded_handler<ICoreWebView2ProcessFailedEventHandler>(
                        m_faults,
                        [this](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
                            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                            check(args->get_ProcessFailedKind(&kind), "get_ProcessFailedKind");
                            on_process_failed(sender, kind);
                        })
                        .get(),
                    &token),
                "add_ProcessFailed");
    // A runtime too old for this event tells of the browser's end through the view alone.
    if (const auto environment5 = m_web_view.environment.query<ICoreWebView2Environment5>()) {
        check_setup(environment5->add_BrowserProcessExited(
                        guarded_handler<ICoreWebView2BrowserProcessExitedEventHandler>(
                            m_faults,
                            [this](ICoreWebView2Environment* sender,
                                   ICoreWebView2BrowserProcessExitedEventArgs* args) {
                                COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind{};
                                check(args->get_BrowserProcessExitKind(&kind),
                                      "get_BrowserProcessExitKind");
                                // A normal end follows the program's own closing of the view.
                                if (kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED) {
                                    on_browser_exited(sender);
                                }
                            })
                            .get(),
                        &token),
                    "add_BrowserProcessExited");
    }
}

void EngineProcesses::on_process_failed(ICoreWebView2* sender,
                                        COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    // A view made earlier, whose end has been dealt with, says nothing about the current one.
    if (!sender || sender != m_web_view.view.get()) return;
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            not_answering();
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            page_stopped();
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            engine_gone();
            break;
        default:
            // The engine starts its other processes (the GPU's, a frame's) again by itself.
            break;
    }
}

void EngineProcesses::on_browser_exited(ICoreWebView2Environment* sender) {
    // Once the view is gone (closed by the page or the window, or the end already told through
    // the view) its environment's end is no news.
    if (!sender || sender != m_web_view.environment.get() || !m_web_view.view) return;
    engine_gone();
}

void EngineProcesses::page_stopped() {
    end_spell();
    const PageRecovery::Action action = m_recovery.page_stopped(PageRecovery::Clock::now());
    // It fails only when the whole engine is going, which the engine tells next.
    if (action == PageRecovery::Action::reload && m_web_view.view) m_web_view.view->Reload();
    m_notice.show(PageRecovery::message(action));
}

void EngineProcesses::engine_gone() {
    end_spell();
    const PageRecovery::Action action = m_recovery.page_stopped(PageRecovery::Clock::now());
    // Every object of a dead engine refuses every call: nothing may reach them any more. The new
    // web view is made from the window's messages, not from inside the engine's event.
    m_bridge.forget_listeners();
    m_engine_ended();
    m_web_view.view.reset();
    m_web_view.controller.reset();
    m_web_view.environment.reset();
    if (action == PageRecovery::Action::reload) m_make_again_later();
    m_notice.show(PageRecovery::message(action));
}

void EngineProcesses::not_answering() {
    // Not a stop: nothing is reloaded or counted, and the engine says so every few seconds
    // while it lasts.
    if (m_hang.not_answering()) {
        m_offer = m_notice.offer(
            NoticeBar::Kind::problem, PageHang::message(),
            {{PageHang::wait_label(), [this] { m_faults.run([this] { choose_wait(); }); }},
             {PageHang::reload_label(), [this] { m_faults.run([this] { choose_reload(); }); }}});
        // The keyboard goes to "Wait", which a screen reader reads as a button alone.
        m_notice.announce(m_offer);
    }
    probe();
}

void EngineProcesses::probe() {
    // The engine has no word for a page that answers again; a script the page runs is one.
    if (m_probed_spell == m_spell || !m_web_view.view) return;
    const unsigned spell = m_spell;
    const std::weak_ptr<EngineProcesses*> self = m_self;
    const HRESULT sent = m_web_view.view->ExecuteScript(
        L"0", make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([self, spell](HRESULT error,
                                                                                     LPCWSTR) {
                  const std::shared_ptr<EngineProcesses*> alive = self.lock();
                  if (!alive) return S_OK;
                  EngineProcesses& processes = **alive;
                  if (processes.m_probed_spell == spell) processes.m_probed_spell = 0;
                  if (SUCCEEDED(error) && spell == processes.m_spell) {
                      processes.m_faults.run([&processes] { processes.answering(); });
                  }
                  return S_OK;
              }).get());
    if (SUCCEEDED(sent)) m_probed_spell = spell;
}

void EngineProcesses::answering() {
    const bool focus_in_offer = m_notice.has_focus();
    end_spell();
    if (focus_in_offer) m_move_focus();
}

void EngineProcesses::end_spell() {
    if (m_hang.answering()) m_notice.remove(m_offer);
    m_offer = 0;
    ++m_spell;
}

void EngineProcesses::choose_wait() {
    m_hang.wait();
    m_move_focus();
}

void EngineProcesses::choose_reload() {
    end_spell();
    if (m_web_view.view) m_web_view.view->Reload();
    m_move_focus();
}

}  // namespace tansy::win32
