/*
 * Shows a save in the notice bar, first as progress and then as its end. start() sets a timer, and
 * a save still running when it fires gets a progress notice; progressed() refreshes that notice
 * and ended() turns it into the final one. They share the Save's `timer` and `notice`, where 0
 * means none. The saves are held here only weakly, so that pending timers can be cancelled on
 * destruction.
 */
#include "save_notices.hpp"

#include "save_telling.hpp"

#include <utility>

namespace tansy::gtk {
namespace {

struct Timer {
    SaveNotices* notices;
    std::weak_ptr<SaveNotices::Save> save;
};

}  // namespace

SaveNotices::SaveNotices(NoticeBar& bar, CallbackGuard& guard,
                         std::chrono::milliseconds progress_after,
                         std::chrono::milliseconds end_shown_for)
    : m_bar(bar),
      m_progress_after(progress_after),
      m_end_shown_for(end_shown_for),
      m_file_manager(guard, [this](const std::filesystem::path& folder, const std::string& reason) {
          m_bar.announce(
              m_bar.post(NoticeBar::Kind::problem, cannot_show_folder_message(folder, reason)));
      }) {}

SaveNotices::~SaveNotices() {
    // A pending timer holds a plain pointer to this object. An expired save's timer may stay, as
    // its callback stops before using that pointer.
    for (const std::weak_ptr<Save>& weak : m_saves) {
        if (const auto save = weak.lock(); save && save->timer != 0) {
            g_source_remove(std::exchange(save->timer, 0));
        }
    }
}

std::shared_ptr<SaveNotices::Save> SaveNotices::start() {
    std::erase_if(m_saves, [](const std::weak_ptr<Save>& save) { return save.expired(); });
    auto save = std::make_shared<Save>();
    save->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(m_progress_after.count()),
        [](gpointer data) -> gboolean {
            const auto* timer = static_cast<const Timer*>(data);
            if (const auto save = timer->save.lock()) {
                // GLib removes the source on return, so ended() must not find its id here and
                // remove it again.
                save->timer = 0;
                timer->notices->show_progress(*save);
            }
            return G_SOURCE_REMOVE;
        },
        std::make_unique<Timer>(Timer{this, save}).release(),
        [](gpointer data) { std::unique_ptr<Timer>(static_cast<Timer*>(data)); });
    m_saves.push_back(save);
    return save;
}

void SaveNotices::show_progress(Save& save) {
    if (!save.report.running() || save.notice != 0) return;
    save.notice = m_bar.post(NoticeBar::Kind::progress, save.report.progress_message(),
                             save.report.fraction());
}

void SaveNotices::progressed(Save& save) {
    // Before the delay is over there is no notice, and progress alone does not bring one up.
    if (save.notice != 0 && save.report.running()) {
        m_bar.update(save.notice, NoticeBar::Kind::progress, save.report.progress_message(),
                     save.report.fraction());
    }
}

void SaveNotices::ended(Save& save) {
    // With several files in a save, only the call after the last one gets past this.
    if (save.report.running()) return;
    // A save that ends before the delay never shows progress.
    if (save.timer != 0) g_source_remove(std::exchange(save.timer, 0));
    const SaveEnd end = save_end(save.report);
    const NoticeBar::Kind kind = end.problem ? NoticeBar::Kind::problem : NoticeBar::Kind::info;
    // A save's progress becomes its end in place; one the user put away makes room for the end.
    if (save.notice == 0 || !m_bar.update(save.notice, kind, end.text)) {
        save.notice = m_bar.post(kind, end.text);
    }
    std::vector<NoticeBar::Choice> choices;
    // The button is offered only when at least one file landed; its callback keeps its own copy of
    // the list, since `end` is gone by then.
    if (!end.landed.empty()) {
        choices.push_back({.label = show_in_folder_label(),
                           .chosen = [this, landed = end.landed] { m_file_manager.show(landed); },
                           .after = NoticeBar::Choice::After::stay});
    }
    // The user reaches the button from the page when it suits them; the page keeps the keyboard.
    m_bar.set_choices(save.notice, std::move(choices), NoticeBar::Focus::leave);
    if (!end.lasting) m_bar.expire(save.notice, m_end_shown_for);
    m_bar.announce(save.notice);
    if (end.withdraws_page_notice && save.withdraw_page_notice) save.withdraw_page_notice();
}

}  // namespace tansy::gtk
