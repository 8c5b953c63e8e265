// How a save is told in the bar over the page, by the rules both hosts follow (save_telling.hpp):
// progress once it runs longer than half a second, and at its end what failed, where files landed
// under other names, or that a long save is done.
#pragma once

#include "downloads.hpp"
#include "notice_bar.hpp"
#include "thread_tasks.hpp"

#include <memory>

namespace tansy::win32 {

class SaveNotices {
  public:
    // One save (the files a page hands out together): its report and what the bar shows of it.
    class Save {
      public:
        SaveReport report;

      private:
        friend class SaveNotices;
        NoticeBar::Id notice = 0;
        ThreadTasks::Id timer = 0;
    };

    SaveNotices(NoticeBar& bar, ThreadTasks& tasks) : m_bar(bar), m_tasks(tasks) {}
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

    NoticeBar& m_bar;
    ThreadTasks& m_tasks;
};

}  // namespace tansy::win32
