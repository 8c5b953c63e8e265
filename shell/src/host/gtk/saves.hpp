// The page's downloads, written by the host: each file a save hands out lands whole in the user's
// download folder or not at all, at the speed of the disk, and what becomes of it is told in the
// bar over the page. The page's side talks on a channel of its own (save_messages.cpp) and sends
// the bytes as requests of the program's scheme (save_requests.cpp); what to do with each file
// is the intake's to decide (save_intake.hpp); this runs its decisions on the disk and tells.
#pragma once

#include "context.hpp"
#include "disk_work.hpp"
#include "download_places.hpp"
#include "downloads.hpp"
#include "gobject.hpp"
#include "guard.hpp"
#include "notice_bar.hpp"
#include "partial_file.hpp"
#include "save_intake.hpp"
#include "save_notices.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tansy::gtk {

// How long the parts of a save may take before the user hears of it.
struct SaveTimes {
    // A save that waits on its page longer than this for its next bytes fails as given up.
    std::chrono::milliseconds stall;
    // A save that runs longer than this shows its progress.
    std::chrono::milliseconds progress_after;
    // The word of where a save's files are goes after this.
    std::chrono::milliseconds end_shown_for;
};

class Saves {
  public:
    // Adds the save scripts and their channel to `scripts`; `times` says when a save fails for
    // want of bytes and when it shows progress.
    Saves(const ShellContext& context, CallbackGuard& guard, WebKitUserContentManager* scripts,
          NoticeBar& bar, SaveTimes times);
    // Whatever is still being written is dropped and leaves nothing behind; disk work that does
    // not end within a few seconds is not waited for.
    ~Saves();
    Saves(const Saves&) = delete;
    Saves& operator=(const Saves&) = delete;

    // Called once the web view exists.
    void attach(WebKitWebView* view);

    // Takes a request of the program's scheme that carries bytes of a save and answers it once
    // they are written; false for every other request.
    bool take_request(WebKitURISchemeRequest* request);

    bool running() const;
    // Every file still waiting for bytes from the page fails for `cause`; what was written is
    // removed. A file that has all its bytes is finished.
    void fail_running(SaveFailure::Cause cause);
    // Calls `idle` once nothing is being written any more (at once when nothing is).
    void when_idle(std::function<void()> idle);

  private:
    using Reply = std::shared_ptr<WebKitScriptMessageReply>;
    using Step = SaveIntake::Step;

    // What the host holds of a file besides the intake's bookkeeping.
    struct File {
        SaveReport::FileId id = 0;
        std::string token;
        std::string name;
        std::shared_ptr<SaveNotices::Save> save;
        Reply size_reply;  // answered once the file is made, or cannot be
        // Set on a worker, read on the main thread once that worker is done.
        PartialStart start;
        std::filesystem::path landed;
        std::error_code error;
        std::filesystem::path remains;

        std::filesystem::path folder() const {
            return start.file ? start.file->folder() : std::filesystem::path();
        }
    };

    // save_messages.cpp: the page's side asks on its channel.
    void on_message(JSCValue* message, WebKitScriptMessageReply* reply);
    // A file the page hands out, its size not yet known; answers with the file's token.
    void begin(const std::string& suggested, double batch, const Reply& reply);
    // The file's size: the file is made, its size claimed on the disk; answers whether it was.
    void size(const std::shared_ptr<File>& file, double size, Reply reply);
    // The page could not hand the file over, for `reason`.
    void abort(const std::shared_ptr<File>& file, std::string reason);

    // save_requests.cpp: a chunk's bytes onto the disk.
    void write(const std::shared_ptr<File>& file, const SaveIntake::Chunk& chunk,
               std::vector<std::byte> bytes, WebKitURISchemeRequest* request);

    void load_changed(WebKitLoadEvent event);
    void load_ended_uncommitted();
    // Does what the intake decided for `file`.
    void step(const std::shared_ptr<File>& file, Step step);
    void start(const std::shared_ptr<File>& file);
    void started(const std::shared_ptr<File>& file);
    void publish(const std::shared_ptr<File>& file);
    void drop(const std::shared_ptr<File>& file);
    void ended(const std::shared_ptr<File>& file);
    std::shared_ptr<File> file_of(SaveReport::FileId id) const;
    // Sets the timer for the intake's next deadline, after anything that may have moved it.
    void watch_stalls();
    void check_idle();

    const ShellContext& m_context;
    CallbackGuard& m_guard;
    WebKitUserContentManager* m_scripts;
    DiskWork m_work;
    SaveNotices m_notices;
    SaveIntake m_intake;
    WebKitWebView* m_view = nullptr;  // weak: cleared when the view is destroyed
    GObjectPtr<JSCContext> m_js;      // makes the values of replies given later
    std::map<SaveReport::FileId, std::shared_ptr<File>> m_files;
    // Saves by the page's document and the page's batch.
    std::map<std::pair<unsigned, std::uint64_t>, std::shared_ptr<SaveNotices::Save>> m_saves;
    unsigned m_document = 0;  // counts the page's committed loads
    // A load that started and has neither committed nor ended yet. WebKit stops the page's
    // requests when a load starts, so the page's side fails its saves before the load commits;
    // what it says then waits for the load's outcome.
    bool m_loading = false;
    std::vector<std::pair<std::shared_ptr<File>, std::string>> m_held;
    SaveReport::FileId m_last_id = 0;
    std::vector<std::function<void()>> m_idle;
    guint m_stall_timer = 0;
    std::optional<SaveIntake::Clock::time_point> m_stall_deadline;
};

}  // namespace tansy::gtk
