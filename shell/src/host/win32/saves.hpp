// The page's downloads: each file a save hands out lands whole in the user's Downloads folder
// under the name the page asked for (numbered when it is taken, never replacing a file) or not at
// all, and what becomes of it is told in the bar over the page, as on Linux. The engine writes the
// bytes; the host chooses where, follows each download to its end and gives the finished file its
// name. Downloads that the page does not start are left to the engine.
#pragma once

#include "context.hpp"
#include "desktop.hpp"
#include "downloads.hpp"
#include "faults.hpp"
#include "notice_bar.hpp"
#include "save_notices.hpp"
#include "thread_tasks.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tansy::win32 {

class Saves {
  public:
    // `desktop` shows the saved files; the word of where they are goes after `end_shown_for`.
    Saves(const ShellContext& context, FaultHolder& faults, NoticeBar& bar, const Desktop& desktop,
          std::chrono::milliseconds end_shown_for);
    // Downloads still running are cancelled, and nothing of theirs stays in the folder.
    ~Saves();
    Saves(const Saves&) = delete;
    Saves& operator=(const Saves&) = delete;

    // The script that tells the host of the page's downloads, for every document before its own.
    std::string page_script() const;
    // Takes the page's downloads in `view`, at start and each time the web view is made again.
    void attach(ICoreWebView2* view);
    // The engine's browser process ended, and every download with it.
    void engine_ended();

  private:
    struct File;

    // An event handler that reaches this only while it lives, its body run under the faults.
    template <typename Interface, typename Body>
    ComPtr<Interface> handler(Body body);

    void on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    void announced(const std::wstring& uri, const std::string& name, const std::string& document,
                   double batch);
    void on_download_starting(ICoreWebView2DownloadStartingEventArgs* args);
    // The file's save: the one of its batch, or one of its own.
    void join_save(const std::shared_ptr<File>& file, const std::string* document, double batch);
    // Finds the file's folder and reserves its place there.
    void place(const std::shared_ptr<File>& file);
    void placed(const std::shared_ptr<File>& file);
    void on_bytes(const std::shared_ptr<File>& file);
    void on_state(const std::shared_ptr<File>& file);
    void publish(const std::shared_ptr<File>& file);
    // The file failed for `failure`: what was reserved for it goes, once no worker is at it.
    void fail(const std::shared_ptr<File>& file, SaveFailure failure);
    void drop(const std::shared_ptr<File>& file);
    void end(const std::shared_ptr<File>& file);
    bool from_page(std::string_view uri) const;
    std::shared_ptr<File> find(const std::wstring& uri) const;

    // Takes back the page's word that its save `key` was saved.
    void withdraw_page_notice(const std::pair<std::string, double>& key);

    const ShellContext& m_context;
    FaultHolder& m_faults;
    ThreadTasks m_tasks;
    SaveNotices m_notices;
    // The engine may call a handler after this is gone (an event it had queued): the handlers
    // reach this only while it lives.
    std::shared_ptr<Saves*> m_self;
    ComPtr<ICoreWebView2> m_view;                // the page's, while it lives
    std::vector<std::shared_ptr<File>> m_files;  // not ended yet
    // Saves by the page's document and batch, while a file of theirs runs.
    std::map<std::pair<std::string, double>, std::shared_ptr<SaveNotices::Save>> m_saves;
    SaveReport::FileId m_last_id = 0;
};

}  // namespace tansy::win32
