/*
 * Carries each save's report into the bar: a timer begun with the save opens a progress notice if
 * files still run then, byte counts refresh it, and the end takes its place. Between calls a save
 * keeps its notice and timer ids, where 0 means there is none.
 */
#include "save_notices.hpp"

#include "file_manager.hpp"
#include "save_telling.hpp"

#include <utility>

namespace tansy::win32 {

SaveNotices::SaveNotices(NoticeBar& bar, ThreadTasks& tasks, const Desktop& desktop,
                         std::chrono::milliseconds end_shown_for)
    : m_bar(bar), m_tasks(tasks), m_desktop(desktop), m_end_shown_for(end_shown_for) {}

std::shared_ptr<SaveNotices::Save> SaveNotices::start() {
    auto save = std::make_shared<Save>();
    // The task holds the save weakly, so a save let go of before the delay is over is not kept
    // alive by its own timer. It clears the id first, which leaves `ended` nothing to cancel.
    save->timer = m_tasks.after(kSaveProgressAfter, [this, weak = std::weak_ptr<Save>(save)] {
        if (const auto save = weak.lock()) {
            save->timer = 0;
            show_progress(*save);
        }
    });
    return save;
}

void SaveNotices::show_progress(Save& save) {
    if (!save.report.running() || save.notice != 0) return;
    save.notice = m_bar.post(NoticeBar::Kind::progress, save.report.progress_message(),
                             save.report.fraction());
}

void SaveNotices::progressed(Save& save) {
    // Without a notice nothing is lost: `show_progress` reads the report afresh when the timer
    // fires.
    if (save.notice != 0 && save.report.running()) {
        m_bar.update(save.notice, NoticeBar::Kind::progress, save.report.progress_message(),
                     save.report.fraction());
    }
}

void SaveNotices::ended(Save& save) {
    if (save.report.running()) return;
    // A save that ends before the delay is over shows no progress, just its end.
    if (save.timer != 0) m_tasks.cancel(std::exchange(save.timer, 0));
    const SaveEnd end = save_end(save.report);
    const NoticeBar::Kind kind = end.problem ? NoticeBar::Kind::problem : NoticeBar::Kind::info;
    // A save's progress becomes its end in place; one the user put away makes room for the end.
    if (save.notice == 0 || !m_bar.update(save.notice, kind, end.text)) {
        save.notice = m_bar.post(kind, end.text);
    }
    std::vector<NoticeBar::Choice> choices;
    if (!end.landed.empty()) {
        // The paths are captured by value because the button is pressed after `end` is gone.
        choices.push_back({.label = show_in_folder_label(),
                           .chosen = [this, landed = end.landed] { show_in_folder(landed); },
                           .after = NoticeBar::Choice::After::stay});
    }
    // The user reaches the button from the page when it suits them; the page keeps the keyboard.
    m_bar.set_choices(save.notice, std::move(choices), NoticeBar::Focus::leave);
    if (!end.lasting) m_bar.expire(save.notice, m_end_shown_for);
    m_bar.announce(save.notice);
    if (end.withdraws_page_notice && save.withdraw_page_notice) save.withdraw_page_notice();
}

void SaveNotices::show_in_folder(const std::vector<std::filesystem::path>& files) {
    // The qualifier picks the free function; the bare name would find this member.
    if (const std::optional<FolderNotShown> failed = win32::show_in_folder(m_desktop, files)) {
        m_bar.announce(m_bar.post(NoticeBar::Kind::problem,
                                  cannot_show_folder_message(failed->folder, failed->reason)));
    }
}

}  // namespace tansy::win32
