// Downloads the engine makes itself: whatever the page hands out that is not one of its blobs
// (a link to another address with a download name, an answer that asks to be saved). They land
// like the page's own saves: whole under their final name, never replacing a file, told in the
// bar over the page.
#pragma once

#include "disk_work.hpp"
#include "downloads.hpp"
#include "gobject.hpp"
#include "guard.hpp"
#include "partial_file.hpp"
#include "save_notices.hpp"

#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <memory>

namespace tansy::gtk {

class EngineDownloads {
  public:
    // `ended` is called whenever a download has ended.
    EngineDownloads(CallbackGuard& guard, WebKitNetworkSession* session, SaveNotices& notices,
                    DiskWork& work, std::function<void()> ended);
    // Downloads still running are cancelled and leave nothing of their own behind.
    ~EngineDownloads();
    EngineDownloads(const EngineDownloads&) = delete;
    EngineDownloads& operator=(const EngineDownloads&) = delete;

    bool running() const { return !m_downloads.empty(); }

  private:
    struct Download;
    void place(WebKitDownload* download, const char* suggested);
    void finished(WebKitDownload* download);
    void end(const std::shared_ptr<Download>& record);

    CallbackGuard& m_guard;
    WebKitNetworkSession* m_session;
    SaveNotices& m_notices;
    DiskWork& m_work;
    std::function<void()> m_ended;
    std::map<WebKitDownload*, std::shared_ptr<Download>> m_downloads;
    SaveReport::FileId m_last_id = 0;
};

}  // namespace tansy::gtk
