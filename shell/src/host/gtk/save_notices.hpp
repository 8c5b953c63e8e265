// How a save is told in the bar over the page: one that runs longer than a moment shows
// which files it writes and how far it is; at its end the bar says what failed, where a file
// landed under another name than the page asked, or, after a long save, that it is done. A save
// that ends well and quickly shows nothing.
#pragma once

#include "downloads.hpp"
#include "notice_bar.hpp"

#include <glib.h>

#include <chrono>
#include <memory>
#include <vector>

namespace tansy::gtk {

class SaveNotices {
  public:
    // One save (the files a page hands out together): its report and what the bar shows of it.
    class Save {
      public:
        SaveReport report;

      private:
        friend class SaveNotices;
        NoticeBar::Id notice = 0;
        guint timer = 0;
    };

    // A save that runs longer than `progress_after` shows its progress.
    SaveNotices(NoticeBar& bar, std::chrono::milliseconds progress_after);
    ~SaveNotices();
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
    std::chrono::milliseconds m_progress_after;
    std::vector<std::weak_ptr<Save>> m_saves;  // those whose half second may still run
};

}  // namespace tansy::gtk
