/*
 * Follows each download of a WebKit session from its start to its final file. When the engine asks
 * for a destination, place() reserves a hidden name, points the engine at it and files a record in
 * m_downloads under the download's pointer. The signals then report progress, note a failure and
 * lead to finished(), which hands the disk work to m_work; end() reports the outcome afterwards.
 * The record is shared with that work, and its map entry stays until end(), so running() remains
 * true while the file is being given its final name.
 */
#include "engine_downloads.hpp"

#include "download_places.hpp"

#include <string>
#include <utility>
#include <variant>

namespace tansy::gtk {

struct EngineDownloads::Download {
    // This strong reference keeps the download alive, and with it the raw pointer that serves as
    // the map key.
    GObjectPtr<WebKitDownload> download;
    std::shared_ptr<SaveNotices::Save> save;
    SaveReport::FileId id = 0;
    std::string name;
    // The hidden name made for the engine to write to; the engine puts its finished file there.
    std::unique_ptr<PartialFile> reserved;
    // Set by the "failed" signal and read in finished(), which picks the clean-up or the
    // publishing by it.
    bool failed = false;
    std::string failure;
    // Set on a worker, read once it is done.
    std::filesystem::path landed;
    // Filled when adopting or publishing the file goes wrong; a failure of the engine's own leaves
    // it unset.
    std::error_code error;
    std::filesystem::path remains;
};

EngineDownloads::EngineDownloads(CallbackGuard& guard, WebKitNetworkSession* session,
                                 SaveNotices& notices, DiskWork& work, std::function<void()> ended)
    : m_guard(guard),
      m_session(session),
      m_notices(notices),
      m_work(work),
      m_ended(std::move(ended)) {
    connect(
        m_session, "download-started",
        [](WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
            // The destination is asked for later, once the engine has a name to suggest, so a new
            // download gets just this one handler at first. Returning TRUE tells WebKit that the
            // choice is made here, even where place() has cancelled the download.
            connect(
                download, "decide-destination",
                [](WebKitDownload* download, gchar* suggested, gpointer self) -> gboolean {
                    auto* downloads = static_cast<EngineDownloads*>(self);
                    downloads->m_guard.run([&] { downloads->place(download, suggested); });
                    return TRUE;
                },
                self);
        },
        this);
}

EngineDownloads::~EngineDownloads() {
    // Handlers go before the cancelling: a cancelled download still emits "failed" and "finished",
    // which would otherwise reach an object being destroyed. Each record in the map has a
    // reservation, since place() adds it after that step has succeeded.
    g_signal_handlers_disconnect_by_data(m_session, this);
    for (auto& [download, record] : m_downloads) {
        g_signal_handlers_disconnect_by_data(download, this);
        webkit_download_cancel(download);
        record->reserved->abandon();
    }
}

void EngineDownloads::place(WebKitDownload* download, const char* suggested) {
    auto record = std::make_shared<Download>();
    record->download = GObjectPtr<WebKitDownload>::retain(download);
    record->name = download_name(suggested ? suggested : "");
    record->save = m_notices.start();
    record->id = ++m_last_id;
    WebKitURIResponse* response = webkit_download_get_response(download);
    // A size of 0 stands for a length not known, as when there is no response yet.
    record->save->report.add(record->id, record->name,
                             response ? webkit_uri_response_get_content_length(response) : 0);
    PartialStart start =
        PartialFile::start(download_folders(), record->name, 0, PartialForm::hidden_name);
    if (!start.file) {
        // Disconnecting first keeps the cancelled download from calling back. No record has
        // entered the map, so finished() and end() will not run for it, and the failure is
        // reported right here with the reason for each folder.
        g_signal_handlers_disconnect_by_data(download, this);
        webkit_download_cancel(download);
        record->save->report.failed(record->id, {.folders = std::move(start.failures)});
        m_notices.ended(*record->save);
        return;
    }
    record->reserved = std::move(start.file);
    // The engine writes by path, to a name made exclusively a moment ago and hidden; it replaces
    // that empty file with its own once done, and the host gives the result its final name.
    webkit_download_set_allow_overwrite(download, TRUE);
    const std::filesystem::path destination =
        record->reserved->folder() / record->reserved->partial_name();
    webkit_download_set_destination(download, destination.c_str());
    m_downloads.emplace(download, record);

    connect(
        download, "received-data",
        [](WebKitDownload* download, guint64 length, gpointer self) {
            auto* downloads = static_cast<EngineDownloads*>(self);
            const auto record = downloads->m_downloads.find(download);
            if (record == downloads->m_downloads.end()) return;
            // WebKit passes the length of the newest piece here, not a running total.
            record->second->save->report.wrote(record->second->id, length);
            downloads->m_notices.progressed(*record->second->save);
        },
        this);
    connect(
        download, "failed",
        [](WebKitDownload* download, GError* error, gpointer self) {
            auto* downloads = static_cast<EngineDownloads*>(self);
            const auto record = downloads->m_downloads.find(download);
            if (record == downloads->m_downloads.end()) return;
            // The failure is just noted, with its text copied because the GError belongs to the
            // emitter. "finished" still follows and does the ending, so that it happens once.
            record->second->failed = true;
            record->second->failure = error ? error->message : "";
        },
        this);
    // Emitted at the end of every download, after "failed" for one that failed.
    connect(
        download, "finished",
        [](WebKitDownload* download, gpointer self) {
            auto* downloads = static_cast<EngineDownloads*>(self);
            downloads->m_guard.run([&] { downloads->finished(download); });
        },
        this);
}

void EngineDownloads::finished(WebKitDownload* download) {
    const auto found = m_downloads.find(download);
    if (found == m_downloads.end()) return;
    // A copy of the shared pointer, not a reference into the map: both callbacks below hold it, so
    // the record outlives its map entry.
    const std::shared_ptr<Download> record = found->second;
    g_signal_handlers_disconnect_by_data(download, this);
    if (record->failed) {
        m_work.run([record] { record->remains = record->reserved->abandon(); },
                   [this, record] { end(record); });
        return;
    }
    m_work.run(
        [record] {
            // The engine has put a file of its own at the reserved path, so that file is adopted
            // anew by folder and name before it is published under the wanted name. Either step
            // may fail, and then landed stays empty, which end() takes as the sign of failure.
            const std::unique_ptr<PartialFile> file =
                PartialFile::adopt(record->reserved->folder(), record->reserved->partial_name(),
                                   record->name, record->error);
            if (file) {
                const auto landed = file->publish();
                if (const auto* path = std::get_if<std::filesystem::path>(&landed)) {
                    record->landed = *path;
                } else {
                    record->error = std::get<std::error_code>(landed);
                }
            }
            // The first reservation is given up whether or not publishing worked.
            record->reserved->abandon();
        },
        [this, record] { end(record); });
}

void EngineDownloads::end(const std::shared_ptr<Download>& record) {
    SaveReport& report = record->save->report;
    if (!record->landed.empty()) {
        report.saved(record->id, record->landed);
    } else {
        FolderFailure where{record->reserved->folder(), record->error};
        // After an engine failure record->error is still zero, which would read as success, so a
        // general I/O error takes its place, with the engine's message as the detail.
        if (record->failed) {
            where.error = std::make_error_code(std::errc::io_error);
            where.detail = record->failure;
        }
        report.failed(record->id, {.folders = {std::move(where)}, .remains = record->remains});
    }
    // Erased before m_ended() is called, so that a callback asking running() after the last
    // download gets false. The caller's shared pointer keeps the record usable for the line after.
    m_downloads.erase(record->download.get());
    m_notices.ended(*record->save);
    m_ended();
}

}  // namespace tansy::gtk
