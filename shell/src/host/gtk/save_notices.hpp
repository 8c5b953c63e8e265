// How a save is told in the bar over the page (save_telling.hpp): one that runs longer than a
// moment shows which files it writes and how far it is; at its end the bar says where the files
// are, with a button that shows them in the file manager, what failed, or where a file landed
// under another name than the page asked and what to copy into the game's folder. Each end is told
// to screen readers once, and a failed save takes back the page's own word that it was saved.
#pragma once

#include "downloads.hpp"
#include "file_manager.hpp"
#include "guard.hpp"
#include "notice_bar.hpp"

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tansy::gtk {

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
        guint timer = 0;
    };

    // A save that runs longer than `progress_after` shows its progress; the word of where a
    // save's files are goes after `end_shown_for`.
    SaveNotices(NoticeBar& bar, CallbackGuard& guard, std::chrono::milliseconds progress_after,
                std::chrono::milliseconds end_shown_for);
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
    std::chrono::milliseconds m_end_shown_for;
    FileManager m_file_manager;
    std::vector<std::weak_ptr<Save>> m_saves;  // those whose half second may still run
};

}  // namespace tansy::gtk
