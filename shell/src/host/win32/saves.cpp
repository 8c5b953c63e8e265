#include "saves.hpp"

#include "commands.hpp"
#include "environment_options.hpp"
#include "save_hook.hpp"
#include "saved_notice.hpp"

#include <algorithm>
#include <cctype>

namespace tansy::win32 {
namespace {

bool starts_with_blob(std::string_view uri) {
    constexpr std::string_view kBlob = "blob:";
    if (uri.size() < kBlob.size()) return false;
    return std::equal(kBlob.begin(), kBlob.end(), uri.begin(), [](char a, char b) {
        return a == static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
    });
}

}  // namespace

void Saves::File::answer_engine(bool cancel) {
    if (!deferral) return;
    const ComPtr<ICoreWebView2DownloadStartingEventArgs> held = std::move(args);
    const ComPtr<ICoreWebView2Deferral> done = std::move(deferral);
    if (cancel) held->put_Cancel(TRUE);
    done->Complete();
}

Saves::Saves(const ShellContext& context, FaultHolder& faults, NoticeBar& bar,
             const Desktop& desktop, SaveTimes times)
    : m_context(context),
      m_faults(faults),
      m_times(times),
      m_tasks(faults),
      m_notices(bar, m_tasks, desktop, times.end_shown_for),
      m_self(std::make_shared<Saves*>(this)) {}

Saves::~Saves() {
    *m_self = nullptr;
    // The engine may be gone already, and answers as it can. What was reserved for a file goes
    // with the file's last owner, a worker's perhaps; the engine's objects are let go of here, on
    // their own thread.
    for (const std::shared_ptr<File>& file : m_files) {
        file->answer_engine(true);
        if (file->operation) file->operation->Cancel();
        file->operation.reset();
    }
}

std::string Saves::page_script() const {
    return save_hook(m_context.page_origin());
}

void Saves::attach(ICoreWebView2* view) {
    m_view = ComPtr<ICoreWebView2>::share(view);
    EventRegistrationToken token{};
    check_setup(
        view->add_WebMessageReceived(
            handler<ICoreWebView2WebMessageReceivedEventHandler>(
                [](Saves& saves, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                    saves.on_message(args);
                })
                .get(),
            &token),
        "add_WebMessageReceived");
    // A runtime without the event (older than any the program supports) keeps its downloads.
    const auto view4 = ComPtr<ICoreWebView2>::share(view).query<ICoreWebView2_4>();
    if (!view4) return;
    check_setup(view4->add_DownloadStarting(handler<ICoreWebView2DownloadStartingEventHandler>(
                                                [](Saves& saves, ICoreWebView2*,
                                                   ICoreWebView2DownloadStartingEventArgs* args) {
                                                    saves.on_download_starting(args);
                                                })
                                                .get(),
                                            &token),
                "add_DownloadStarting");
}

bool Saves::from_page(std::string_view uri) const {
    // The page's own blobs have addresses of its origin behind "blob:".
    if (starts_with_blob(uri)) uri.remove_prefix(5);
    return origin_of(uri) == m_context.page_origin();
}

std::shared_ptr<Saves::File> Saves::find(const std::wstring& uri) const {
    const auto found = std::ranges::find_if(m_files, [&](const std::shared_ptr<File>& file) {
        return file->uri == uri && file->state == File::State::announced;
    });
    return found == m_files.end() ? nullptr : *found;
}

void Saves::withdraw_page_notice(const std::pair<std::string, double>& key) {
    // The page's hook takes it back only in the document that made the save, and only when no
    // later save has its own notice there.
    if (!m_view) return;
    m_view->ExecuteScript(widen(save_failed_script(key.first, key.second)).c_str(), nullptr);
}

void Saves::engine_ended() {
    // The web view went with the engine: nothing more is asked of its page.
    m_view.reset();
    const std::vector<std::shared_ptr<File>> files = m_files;
    for (const std::shared_ptr<File>& file : files) {
        // Its objects refuse every call now. A file being given its name is whole already.
        file->args.reset();
        file->deferral.reset();
        file->operation.reset();
        if (file->state != File::State::publishing) {
            fail(file, {.cause = SaveFailure::Cause::page_stopped});
        }
    }
}

void Saves::close(std::chrono::milliseconds within) {
    m_closing = true;
    const std::vector<std::shared_ptr<File>> files = m_files;
    for (const std::shared_ptr<File>& file : files) {
        switch (file->state) {
            case File::State::announced:
            case File::State::waiting:
                // The engine has written nothing of it yet, and never will.
                file->answer_engine(true);
                fail(file, {.cause = SaveFailure::Cause::page_left});
                break;
            case File::State::writing:
                // What the engine wrote goes once it has stopped, which it says in StateChanged;
                // closed before that, it would write on in a browser process that another copy
                // of the program keeps running.
                file->cancelled = true;
                if (!file->operation || FAILED(file->operation->Cancel())) {
                    fail(file, {.cause = SaveFailure::Cause::page_stopped});
                }
                break;
            case File::State::placing:     // cancelled once its place is found (see placed)
            case File::State::publishing:  // whole: it gets its name
            case File::State::failing:
            case File::State::ended:
                break;
        }
    }
    m_tasks.run_until([this] { return m_files.empty() && !m_tasks.working(); }, within);
}

}  // namespace tansy::win32
