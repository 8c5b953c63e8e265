/*
 * Drives one bar message through a save's life: a timer posts it if the save is still running,
 * byte counts update it, and the end rewrites it or posts a last one.
 */
#include "save_notices.hpp"

#include "save_telling.hpp"

#include <utility>

namespace tansy::win32 {

std::shared_ptr<SaveNotices::Save> SaveNotices::start() {
    auto save = std::make_shared<Save>();
    // The weak pointer keeps the timer from prolonging the save's life. Zero marks the timer as no
    // longer pending, so ended does not cancel it.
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
    if (save.notice != 0 && save.report.running()) {
        m_bar.update(save.notice, NoticeBar::Kind::progress, save.report.progress_message(),
                     save.report.fraction());
    }
}

void SaveNotices::ended(Save& save) {
    if (save.report.running()) return;
    if (save.timer != 0) m_tasks.cancel(std::exchange(save.timer, 0));
    const SaveEnd end = save_end(save.report);
    const NoticeBar::Kind kind = end.problem ? NoticeBar::Kind::problem : NoticeBar::Kind::info;
    // update fails when the user has put the message away; a lasting end is then posted anew,
    // while a passing one stays untold, as after a short save.
    if (save.notice != 0 && m_bar.update(save.notice, kind, end.text)) {
        if (!end.lasting) m_bar.expire(save.notice, kSaveDoneShownFor);
    } else if (end.lasting) {
        save.notice = m_bar.post(kind, end.text);
    }
}

}  // namespace tansy::win32
