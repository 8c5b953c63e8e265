/*
 * Tells a save in the bar through at most one notice at a time: a one-shot timer posts it as
 * progress if the save still runs when it fires, later byte counts update it, and the end turns it
 * into the result. What is said comes from the save's report, so a caller changes the report first
 * and calls in here afterwards.
 */
#include "save_notices.hpp"

#include "save_telling.hpp"

#include <utility>

namespace tansy::gtk {
namespace {

struct Timer {
    SaveNotices* notices;
    // Weak, so that a waiting timer does not keep a finished save alive.
    std::weak_ptr<SaveNotices::Save> save;
};

}  // namespace

SaveNotices::SaveNotices(NoticeBar& bar, std::chrono::milliseconds progress_after)
    : m_bar(bar), m_progress_after(progress_after) {}

SaveNotices::~SaveNotices() {
    for (const std::weak_ptr<Save>& weak : m_saves) {
        if (const auto save = weak.lock(); save && save->timer != 0) {
            g_source_remove(std::exchange(save->timer, 0));
        }
    }
}

std::shared_ptr<SaveNotices::Save> SaveNotices::start() {
    std::erase_if(m_saves, [](const std::weak_ptr<Save>& save) { return save.expired(); });
    auto save = std::make_shared<Save>();
    // The source owns its Timer: GLib calls the destroy function both after it fires and when it
    // is removed early, so the data is freed either way.
    save->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(m_progress_after.count()),
        [](gpointer data) -> gboolean {
            const auto* timer = static_cast<const Timer*>(data);
            if (const auto save = timer->save.lock()) {
                // The source dies with this return; a stale id would make ended() or the
                // destructor remove it a second time.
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
    if (save.notice != 0 && save.report.running()) {
        m_bar.update(save.notice, NoticeBar::Kind::progress, save.report.progress_message(),
                     save.report.fraction());
    }
}

void SaveNotices::ended(Save& save) {
    if (save.report.running()) return;
    if (save.timer != 0) g_source_remove(std::exchange(save.timer, 0));
    const SaveEnd end = save_end(save.report);
    const NoticeBar::Kind kind = end.problem ? NoticeBar::Kind::problem : NoticeBar::Kind::info;
    // If the update returns false, a lasting end is posted as a new notice, and one that is not
    // lasting goes untold.
    if (save.notice != 0 && m_bar.update(save.notice, kind, end.text)) {
        if (!end.lasting) m_bar.expire(save.notice, kSaveDoneShownFor);
    } else if (end.lasting) {
        save.notice = m_bar.post(kind, end.text);
    }
}

}  // namespace tansy::gtk
