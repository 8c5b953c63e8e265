// The page's downloads, written by the host: each file a save hands out lands whole in the user's
// download folder or not at all, at the speed of the disk, and what becomes of it is told in the
// bar over the page.
#pragma once

#include "context.hpp"
#include "disk_work.hpp"
#include "download_places.hpp"
#include "downloads.hpp"
#include "engine_downloads.hpp"
#include "gobject.hpp"
#include "guard.hpp"
#include "notice_bar.hpp"
#include "partial_file.hpp"
#include "save_notices.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tansy::gtk {

class Saves {
  public:
    // Adds the save scripts and their channel to `scripts` and places the engine's own downloads
    // of `session`.
    Saves(const ShellContext& context, CallbackGuard& guard, WebKitUserContentManager* scripts,
          WebKitNetworkSession* session, NoticeBar& bar);
    // Whatever is still being written is dropped and leaves nothing behind.
    ~Saves();
    Saves(const Saves&) = delete;
    Saves& operator=(const Saves&) = delete;

    // Called once the web view exists.
    void attach(WebKitWebView* view);

    // Takes a request of the program's scheme that carries bytes of a save and answers it once
    // they are written; false for every other request.
    bool take_request(WebKitURISchemeRequest* request);

    bool running() const;
    // Every file still being written fails for `cause`; what was written is removed.
    void fail_running(SaveFailure::Cause cause);
    // Calls `idle` once nothing is being written any more (at once when nothing is).
    void when_idle(std::function<void()> idle);

  private:
    struct File;
    using Reply = std::shared_ptr<WebKitScriptMessageReply>;

    void on_message(JSCValue* message, WebKitScriptMessageReply* reply);
    // A file the page hands out, its size not yet known; answers with the file's token.
    void begin(const std::string& suggested, double batch, const Reply& reply);
    // The file's size: the file is made, its size claimed on the disk; answers whether it was.
    void size(const std::shared_ptr<File>& file, double size, Reply reply);
    void started(const std::shared_ptr<File>& file, const Reply& reply);
    // The page could not hand the file over, for `reason`.
    void abort(const std::shared_ptr<File>& file, std::string reason);
    void load_changed(WebKitLoadEvent event);
    void load_ended_uncommitted();
    void written(const std::shared_ptr<File>& file, std::uint64_t bytes, std::error_code error);
    void publish(const std::shared_ptr<File>& file);
    void fail(const std::shared_ptr<File>& file, SaveFailure failure);
    void drop(const std::shared_ptr<File>& file);
    void ended(const std::shared_ptr<File>& file);
    void check_idle();

    const ShellContext& m_context;
    CallbackGuard& m_guard;
    WebKitUserContentManager* m_scripts;
    DiskWork m_work;
    SaveNotices m_notices;
    EngineDownloads m_engine;
    WebKitWebView* m_view = nullptr;  // weak: cleared when the view is destroyed
    GObjectPtr<JSCContext> m_js;      // makes the values of replies given later
    // Files by the token the page sends their bytes with; saves by the page's document and the
    // page's batch.
    std::map<std::string, std::shared_ptr<File>> m_files;
    std::map<std::pair<unsigned, std::uint64_t>, std::shared_ptr<SaveNotices::Save>> m_saves;
    unsigned m_document = 0;  // counts the page's committed loads
    // A load that started and has neither committed nor ended yet. WebKit stops the page's
    // requests when a load starts, so the page's side fails its saves before the load commits;
    // what it says then waits for the load's outcome.
    bool m_loading = false;
    std::vector<std::pair<std::shared_ptr<File>, std::string>> m_held;
    SaveReport::FileId m_last_id = 0;
    std::vector<std::function<void()>> m_idle;
};

}  // namespace tansy::gtk
