// The page's downloads, written by the host: the files a save hands out land in the user's
// download folder, and what went wrong is told in the bar over the page.
#pragma once

#include "downloads.hpp"
#include "gobject.hpp"
#include "guard.hpp"
#include "notice_bar.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tansy::gtk {

// The files the page hands out together, and what the user is told about them.
struct SaveGroup {
    SaveReport report;
    gint64 started_us = 0;
    unsigned number = 0;
};

// A file of a save the page is handing over, open for writing.
struct SaveFile {
    SaveFile() = default;
    SaveFile(SaveFile&& other) noexcept
        : name(std::move(other.name)),
          path(std::move(other.path)),
          fd(std::exchange(other.fd, -1)),
          size(other.size),
          written(other.written),
          save(std::move(other.save)) {}
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;
    SaveFile& operator=(SaveFile&&) = delete;
    ~SaveFile();

    std::string name;
    std::filesystem::path path;
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t written = 0;
    std::shared_ptr<SaveGroup> save;
};

class Saves {
  public:
    // Adds the save hook and its message channel to `scripts`, and places the engine's own
    // downloads of `session`.
    Saves(CallbackGuard& guard, WebKitUserContentManager* scripts, WebKitNetworkSession* session,
          NoticeBar& bar);
    ~Saves();
    Saves(const Saves&) = delete;
    Saves& operator=(const Saves&) = delete;

    // Called once the web view exists.
    void attach(WebKitWebView* view);

  private:
    using Save = SaveGroup;
    struct EngineDownload {
        Saves* saves;
        std::shared_ptr<Save> save;
        SaveReport::FileId id;
        std::filesystem::path path;
    };
    std::shared_ptr<Save> current_save();
    // Shows what went wrong with `save`, when anything did; a new failure brings the bar into view.
    void tell(const Save& save, bool new_failure);
    void on_save_message(JSCValue* message, WebKitScriptMessageReply* reply);
    // The new file's number for the page, or 0 when it cannot be written (the user is told).
    unsigned begin_save(const std::string& suggested, std::uint64_t size);
    void fail_file(unsigned id, std::error_code error);
    void abandon_saves();
    void place_download(WebKitDownload* download, const char* suggested_name);

    CallbackGuard& m_guard;
    WebKitUserContentManager* m_scripts;
    WebKitNetworkSession* m_session;
    NoticeBar& m_bar;
    WebKitWebView* m_view = nullptr;  // weak: cleared when the view is destroyed
    unsigned m_bar_save = 0;          // the save the bar tells of
    std::shared_ptr<Save> m_save;     // the latest save
    unsigned m_saves_made = 0;
    std::map<unsigned, SaveFile> m_files;  // by the number the page knows them by
    unsigned m_files_made = 0;
};

// The page's suggested name made safe, in Unicode's composed form.
std::string download_name(std::string_view suggested);

// Where downloads go: the user's download folder, then the home folder should that be missing
// and impossible to make.
std::vector<std::filesystem::path> download_folders();

}  // namespace tansy::gtk
