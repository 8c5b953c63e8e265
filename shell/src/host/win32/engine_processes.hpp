// The engine's processes under the page: the one that runs the page ending (the page is loaded
// again, unless it keeps stopping), not answering for a while (the user chooses to wait or to
// reload), and the browser process ending (the web view is made anew). The engine tells of the
// browser's end twice, through the view and through its environment, in no fixed order; it is
// dealt with once.
#pragma once

#include "bridge.hpp"
#include "faults.hpp"
#include "main_window.hpp"
#include "notice_bar.hpp"
#include "page_recovery.hpp"
#include "web_view.hpp"

#include <functional>
#include <memory>

namespace tansy::win32 {

class EngineProcesses {
  public:
    // `engine_ended` tells the other parts that hold the engine's objects (its downloads) that
    // the browser process has ended, once however the engine tells it; `make_again_later` has the
    // web view made anew then; `move_focus` puts the keyboard focus back into the page.
    EngineProcesses(FaultHolder& faults, MainWindow& window, WebView& web_view, Bridge& bridge,
                    NoticeBar& notice, std::function<void()> engine_ended,
                    std::function<void()> make_again_later, std::function<void()> move_focus)
        : m_faults(faults),
          m_window(window),
          m_web_view(web_view),
          m_bridge(bridge),
          m_notice(notice),
          m_engine_ended(std::move(engine_ended)),
          m_make_again_later(std::move(make_again_later)),
          m_move_focus(std::move(move_focus)) {}
    EngineProcesses(const EngineProcesses&) = delete;
    EngineProcesses& operator=(const EngineProcesses&) = delete;

    // Listens to the current view and its environment.
    void add_handlers();

  private:
    void on_process_failed(ICoreWebView2* sender, COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    void on_browser_exited(ICoreWebView2Environment* sender);
    void page_stopped();
    void engine_gone();
    void not_answering();
    // Asks the page to run a script: its answer says the page answers again.
    void probe();
    void answering();
    // The spell of not answering is over, however it ended; the offer goes with it.
    void end_spell();
    void choose_wait();
    void choose_reload();

    FaultHolder& m_faults;
    MainWindow& m_window;
    WebView& m_web_view;
    Bridge& m_bridge;
    NoticeBar& m_notice;
    std::function<void()> m_engine_ended;
    std::function<void()> m_make_again_later;
    std::function<void()> m_move_focus;
    PageRecovery m_recovery;
    PageHang m_hang;
    NoticeBar::Id m_offer = 0;
    // Counts the spells; a probe answers only for the spell it was sent in.
    unsigned m_spell = 1;
    unsigned m_probed_spell = 0;
    // Probes may be answered after this object is gone.
    std::shared_ptr<EngineProcesses*> m_self = std::make_shared<EngineProcesses*>(this);
};

}  // namespace tansy::win32
