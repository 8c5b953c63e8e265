#include "save_notices.hpp"

#include <chrono>
#include <utility>

namespace tansy::gtk {
namespace {

using namespace std::chrono_literals;

// Saves of the game's real files (a few KiB) end long before this and show nothing new.
constexpr guint kProgressAfterMs = 500;
// How long the word that a long save is done stays.
constexpr auto kDoneShownFor = 4s;

struct Timer {
    SaveNotices* notices;
    std::weak_ptr<SaveNotices::Save> save;
};

}  // namespace

SaveNotices::SaveNotices(NoticeBar& bar) : m_bar(bar) {}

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
    save->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kProgressAfterMs,
        [](gpointer data) -> gboolean {
            const auto* timer = static_cast<const Timer*>(data);
            if (const auto save = timer->save.lock()) {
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
    const bool failed = save.report.has_failures();
    // Failures and files under other names stay until the user puts them away.
    const bool lasting = failed || save.report.renamed();
    const NoticeBar::Kind kind = failed ? NoticeBar::Kind::problem : NoticeBar::Kind::info;
    if (save.notice != 0 && m_bar.update(save.notice, kind, save.report.message())) {
        if (!lasting) m_bar.expire(save.notice, kDoneShownFor);
    } else if (lasting) {
        save.notice = m_bar.post(kind, save.report.message());
    }
}

}  // namespace tansy::gtk
