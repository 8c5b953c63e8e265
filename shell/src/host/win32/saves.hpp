// The page's downloads: each file a save hands out lands whole in the user's Downloads folder
// under the name the page asked for (numbered when it is taken, never replacing a file) or not at
// all, and what becomes of it is told in the bar over the page, as on Linux. The engine writes the
// bytes; the host chooses where, follows each download to its end and gives the finished file its
// name. The page's word on each file comes on a channel of its own (save_messages.cpp); a
// download's course from its start to its end is save_downloads.cpp's. Downloads that the page
// does not start are left to the engine.
#pragma once

#include "context.hpp"
#include "desktop.hpp"
#include "downloads.hpp"
#include "faults.hpp"
#include "notice_bar.hpp"
#include "partial_file.hpp"
#include "save_notices.hpp"
#include "thread_tasks.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tansy::win32 {

// How long the parts of a save may take before the user hears of it.
struct SaveTimes {
    // A file that gets no byte nearer its end for this long fails as given up.
    std::chrono::milliseconds stall;
    // The word of where a save's files are goes after this.
    std::chrono::milliseconds end_shown_for;
};

class Saves {
  public:
    // `desktop` shows the saved files; `times` says when a file is given up and how long the word
    // of where a save's files are stays.
    Saves(const ShellContext& context, FaultHolder& faults, NoticeBar& bar, const Desktop& desktop,
          SaveTimes times);
    // Downloads still running are cancelled, and what was reserved for them goes; the engine is
    // not waited for any more (see close).
    ~Saves();
    Saves(const Saves&) = delete;
    Saves& operator=(const Saves&) = delete;

    // The script that tells the host of the page's downloads, for every document before its own.
    std::string page_script() const;
    // Takes the page's downloads in `view`, at start and each time the web view is made again.
    void attach(ICoreWebView2* view);
    // The engine's browser process ended, and every download with it.
    void engine_ended();
    // The program is about to end: every download still running is cancelled, and the thread's
    // messages run until the engine has said each one stopped and what was reserved for them is
    // gone, or `within` has passed. A file being given its name gets it meanwhile.
    void close(std::chrono::milliseconds within);

  private:
    struct File {
        SaveReport::FileId id = 0;
        std::wstring uri;
        std::string name;  // empty until the page or the engine named it
        std::shared_ptr<SaveNotices::Save> save;
        enum class State {
            announced,   // the page said it starts it; the engine has not yet
            waiting,     // the engine started it; the page has not said of it yet
            placing,     // its folder is being found and its place reserved
            writing,     // the engine writes it
            publishing,  // what the engine wrote is given its name
            failing,     // what was reserved for it is removed
            ended,
        };
        State state = State::announced;
        ThreadTasks::Id timer = 0;        // waiting for the page's word or the engine's start
        ThreadTasks::Id stall_timer = 0;  // waiting for its next byte or state

        ComPtr<ICoreWebView2DownloadOperation> operation;
        // Until the deferral is completed: the engine reads the arguments then.
        ComPtr<ICoreWebView2DownloadStartingEventArgs> args;
        ComPtr<ICoreWebView2Deferral> deferral;
        EventRegistrationToken state_token{};
        EventRegistrationToken bytes_token{};
        std::int64_t size = 0;
        std::int64_t counted = 0;  // bytes told to the report
        // Interrupted before its place was known.
        std::optional<COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON> interrupted;
        bool cancelled = false;  // the host cancelled it, and waits for the engine to say so

        // A worker is at its place on the disk; a failure meanwhile waits for it.
        bool busy = false;
        SaveFailure failure;

        // Set on a worker, read on the window's thread once it is done.
        std::filesystem::path folder;
        std::shared_ptr<PartialFile> partial;
        std::optional<FolderFailure> no_place;
        // What publishing came to: the path it landed at, the system's error, or what the engine
        // wrote was not what it had received.
        struct Unfit {};
        std::variant<std::monostate, std::filesystem::path, DWORD, Unfit> landed;
        std::filesystem::path remains;

        bool running() const { return state != State::failing && state != State::ended; }
        // Tells the engine what it is to do with the download, which it waits for until then.
        void answer_engine(bool cancel);
    };

    // An event handler that reaches this only while it lives, its body run under the faults.
    template <typename Interface, typename Body>
    ComPtr<Interface> handler(Body body);

    // The page's words (save_messages.cpp).
    void on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    void announced(const std::wstring& uri, const std::string& name, const std::string& document,
                   double batch);
    // The file's save: the one of its batch, or one of its own.
    void join_save(const std::shared_ptr<File>& file, const std::string* document, double batch);
    // A file started without the page's word: the word, when it comes later, is its own.
    void owe_word(const std::wstring& uri);

    // A download's course (save_downloads.cpp).
    void on_download_starting(ICoreWebView2DownloadStartingEventArgs* args);
    // Finds the file's folder and reserves its place there.
    void place(const std::shared_ptr<File>& file);
    void placed(const std::shared_ptr<File>& file);
    void on_bytes(const std::shared_ptr<File>& file);
    void on_state(const std::shared_ptr<File>& file);
    // The stall time starts again: the file moved a byte or a state.
    void watch_stall(const std::shared_ptr<File>& file);
    void stalled(const std::shared_ptr<File>& file);
    void publish(const std::shared_ptr<File>& file);
    // The file failed for `failure`: what was reserved for it goes, once no worker is at it.
    void fail(const std::shared_ptr<File>& file, SaveFailure failure);
    void drop(const std::shared_ptr<File>& file);
    void end(const std::shared_ptr<File>& file);

    bool from_page(std::string_view uri) const;
    // The running file of `uri` that has not had the page's word yet.
    std::shared_ptr<File> find(const std::wstring& uri) const;

    // Takes back the page's word that its save `key` was saved.
    void withdraw_page_notice(const std::pair<std::string, double>& key);

    const ShellContext& m_context;
    FaultHolder& m_faults;
    SaveTimes m_times;
    ThreadTasks m_tasks;
    SaveNotices m_notices;
    // The engine may call a handler after this is gone (an event it had queued): the handlers
    // reach this only while it lives.
    std::shared_ptr<Saves*> m_self;
    ComPtr<ICoreWebView2> m_view;                // the page's, while it lives
    std::vector<std::shared_ptr<File>> m_files;  // not ended yet
    // Saves by the page's document and batch, while a file of theirs runs.
    std::map<std::pair<std::string, double>, std::shared_ptr<SaveNotices::Save>> m_saves;
    // The addresses of files that started without the page's word, for a while after.
    std::map<std::wstring, ThreadTasks::Id> m_words_owed;
    SaveReport::FileId m_last_id = 0;
    bool m_closing = false;
};

template <typename Interface, typename Body>
ComPtr<Interface> Saves::handler(Body body) {
    return make_handler<Interface>(
        [self = m_self, body = std::move(body)](auto... arguments) -> HRESULT {
            Saves* saves = *self;
            if (!saves) return S_OK;
            HRESULT result = E_FAIL;
            saves->m_faults.run([&] {
                body(*saves, arguments...);
                result = S_OK;
            });
            return result;
        });
}

}  // namespace tansy::win32
