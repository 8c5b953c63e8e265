// Downloads the engine would make itself: whatever a page hands out that is not one of the
// program's own page's saves (a link to an address with a download name, an answer that asks to
// be saved). None happens in normal use, and the engine would write each by path into a folder
// that others may reach, following whatever link it finds under the names it picks: so each is
// refused before it can write anything, and the bar over the page says so.
#pragma once

#include "guard.hpp"
#include "notice_bar.hpp"

#include <webkit/webkit.h>

namespace tansy::gtk {

class EngineDownloads {
  public:
    EngineDownloads(CallbackGuard& guard, WebKitNetworkSession* session, NoticeBar& notices);
    ~EngineDownloads();
    EngineDownloads(const EngineDownloads&) = delete;
    EngineDownloads& operator=(const EngineDownloads&) = delete;

  private:
    void refuse(WebKitDownload* download);

    CallbackGuard& m_guard;
    WebKitNetworkSession* m_session;
    NoticeBar& m_notices;
    NoticeBar::Id m_notice = 0;
};

}  // namespace tansy::gtk
