// Files dragged onto the window from other programs, handed to the page as the same files chosen
// in the file chooser are.
#pragma once

#include "disk_work.hpp"
#include "drop_telling.hpp"
#include "gobject.hpp"
#include "guard.hpp"
#include "notice_bar.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace tansy::gtk {

// WebKitGTK's own drop gives the page's drop event no File objects for files dragged from other
// programs, so the window takes such drops and the page gets the files in drag events of its own.
// Each file is looked at on a worker first: only a regular file that opens for reading goes on,
// and the rest are named in the bar with the reason. The files that go on reach the page through
// a file chooser that a script of the host's opens in a world of its own and that the host
// answers with their paths at once: the page gets the very File objects the chooser gives, which
// the engine reads from the disk when the page reads them, so the window holds no byte of a file
// and answers throughout, and a file of any size the chooser takes is taken. The script is in the
// program's own page alone, and nothing is handed to any other.
class FileDrops {
  public:
    FileDrops(std::string origin, GtkWindow* window, WebKitWebView* view,
              WebKitUserContentManager* scripts, CallbackGuard& guard, NoticeBar& notices);
    ~FileDrops();
    FileDrops(const FileDrops&) = delete;
    FileDrops& operator=(const FileDrops&) = delete;

  private:
    struct Looking;
    // Paths the host's next file chooser is answered with.
    struct Choice {
        unsigned id = 0;
        std::vector<std::string> paths;
    };

    gboolean accept(const GValue* value, double x, double y);
    void looked(const std::shared_ptr<Looking>& looking);
    gboolean choose(WebKitFileChooserRequest* request);
    void delivered(unsigned id);
    bool own_page_shown() const;
    void tell(const std::vector<SkippedDrop>& skipped);

    const std::string m_origin;
    WebKitWebView* m_view;  // weak: the page may close it
    CallbackGuard& m_guard;
    NoticeBar& m_notices;
    DiskWork m_work;
    GObjectPtr<GCancellable> m_cancel;
    std::deque<Choice> m_choices;
    unsigned m_last_choice = 0;
    NoticeBar::Id m_notice = 0;
};

}  // namespace tansy::gtk
