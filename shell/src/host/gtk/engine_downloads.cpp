#include "engine_downloads.hpp"

#include "gobject.hpp"
#include "navigation.hpp"

namespace tansy::gtk {

EngineDownloads::EngineDownloads(CallbackGuard& guard, WebKitNetworkSession* session,
                                 NoticeBar& notices)
    : m_guard(guard), m_session(session), m_notices(notices) {
    connect(
        m_session, "download-started",
        [](WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
            auto* downloads = static_cast<EngineDownloads*>(self);
            downloads->m_guard.run([&] { downloads->refuse(download); });
        },
        this);
}

EngineDownloads::~EngineDownloads() {
    g_signal_handlers_disconnect_by_data(m_session, this);
}

void EngineDownloads::refuse(WebKitDownload* download) {
    // The engine asks for a place only once the answer has begun to arrive; without one, and
    // with overwriting off, it has nowhere to write should the cancel come late.
    webkit_download_set_allow_overwrite(download, FALSE);
    connect(
        download, "decide-destination",
        [](WebKitDownload* download, gchar*, gpointer) -> gboolean {
            webkit_download_cancel(download);
            return TRUE;
        },
        nullptr);
    webkit_download_cancel(download);
    const std::string text = refused_download_message();
    if (!m_notices.update(m_notice, NoticeBar::Kind::info, text)) {
        m_notice = m_notices.post(NoticeBar::Kind::info, text);
    }
}

}  // namespace tansy::gtk
