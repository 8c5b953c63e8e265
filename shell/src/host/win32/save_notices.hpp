// How a save is told in the bar over the page, by the rules both hosts follow (save_telling.hpp):
// progress once it runs longer than half a second, and at its end where the files are, with a
// button that shows them in Explorer, what failed, or where files landed under other names and
// what to copy under which name. Each end is told to screen readers once, and a failed save takes
// back the page's own word that it was saved.
#pragma once

#include "desktop.hpp"
#include "downloads.hpp"
#include "notice_bar.hpp"
#include "thread_tasks.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace tansy::win32 {

class SaveNotices {
  public:
    // One save (the files a page hands out together): its report and what the bar shows of it.
    class Save {
      public:
        SaveReport report;
        // Takes back the page's word that this save was saved; run when it failed.
        std::function<void()> withdraw_page_notice;

      private:
        friend class SaveNotices;
        NoticeBar::Id notice = 0;
        ThreadTasks::Id timer = 0;
    };

    // The word of where a save's files are goes after `end_shown_for`; `desktop` shows them.
    SaveNotices(NoticeBar& bar, ThreadTasks& tasks, const Desktop& desktop,
                std::chrono::milliseconds end_shown_for);
    SaveNotices(const SaveNotices&) = delete;
    SaveNotices& operator=(const SaveNotices&) = delete;

    // A new save; its half second starts now.
    std::shared_ptr<Save> start();
    // Its report counts more bytes written.
    void progressed(Save& save);
    // Its report has no file running any more.
    void ended(Save& save);

  private:
    void show_progress(Save& save);
    void show_in_folder(const std::vector<std::filesystem::path>& files);

    NoticeBar& m_bar;
    ThreadTasks& m_tasks;
    const Desktop& m_desktop;
    std::chrono::milliseconds m_end_shown_for;
};

}  // namespace tansy::win32
