#include "saves.hpp"

#include "commands.hpp"
#include "download_failures.hpp"
#include "download_places.hpp"
#include "environment_options.hpp"
#include "partial_file.hpp"
#include "save_hook.hpp"
#include "saved_notice.hpp"
#include "translation.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <variant>

namespace tansy::win32 {
namespace {

using namespace std::chrono_literals;

// Longer than any announcement of the page: a name of 255 characters of three bytes, escaped,
// with the address beside it.
constexpr std::size_t kLongestAnnouncement = 16 * 1024;
// How long a download of the page waits for the page's word on it before it takes the engine's
// name; the page sends it before the download starts, so it is there but for a race.
constexpr auto kAnnouncementWait = 1000ms;
// How long a file the page announced has for its download to start. The engine starts one
// within a moment, or never: it blocked the download.
constexpr auto kStartWait = 10s;

std::wstring file_name_of(std::wstring_view path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

bool starts_with_blob(std::string_view uri) {
    constexpr std::string_view kBlob = "blob:";
    if (uri.size() < kBlob.size()) return false;
    return std::equal(kBlob.begin(), kBlob.end(), uri.begin(), [](char a, char b) {
        return a == static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
    });
}

// The announcement's parts; nothing when the message is not one.
struct Announcement {
    std::string url;
    std::string name;
    std::string document;
    double batch = 0;
};

std::optional<Announcement> announcement_of(const std::string& text) {
    // Two levels are all an announcement has; nothing deeper is kept.
    const auto message = nlohmann::json::parse(
        text,
        [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            return !(depth > 2 && (event == nlohmann::json::parse_event_t::object_start ||
                                   event == nlohmann::json::parse_event_t::array_start));
        },
        false);
    if (!message.is_object()) return std::nullopt;
    const auto save = message.find("tansySave");
    if (save == message.end() || !save->is_object()) return std::nullopt;
    const auto url = save->find("url");
    const auto name = save->find("name");
    const auto document = save->find("document");
    const auto batch = save->find("batch");
    if (url == save->end() || name == save->end() || document == save->end() ||
        batch == save->end() || !url->is_string() || !name->is_string() || !document->is_string() ||
        !batch->is_number()) {
        return std::nullopt;
    }
    return Announcement{url->get<std::string>(), name->get<std::string>(),
                        document->get<std::string>(), batch->get<double>()};
}

}  // namespace

struct Saves::File {
    SaveReport::FileId id = 0;
    std::wstring uri;
    std::string name;  // empty until the page or the engine named it
    std::shared_ptr<SaveNotices::Save> save;
    std::pair<std::string, double> save_key;
    bool batched = false;
    enum class State {
        announced,   // the page said it starts it; the engine has not yet
        waiting,     // the engine started it; the page has not said of it yet
        placing,     // its folder is being found and its place reserved
        writing,     // the engine writes it
        publishing,  // it is given its name
        failing,     // what was reserved for it is removed
        ended,
    };
    State state = State::announced;
    ThreadTasks::Id timer = 0;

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

    // A worker is at its place on the disk; a failure meanwhile waits for it.
    bool busy = false;
    SaveFailure failure;

    // Set on a worker, read on the window's thread once it is done.
    std::filesystem::path folder;
    std::shared_ptr<PartialFile> partial;
    std::optional<FolderFailure> no_place;
    std::variant<std::monostate, std::filesystem::path, DWORD> landed;
    std::filesystem::path remains;

    bool running() const { return state != State::failing && state != State::ended; }
    // Tells the engine what it is to do with the download, which it waits for until then.
    void answer_engine(bool cancel) {
        if (!deferral) return;
        const ComPtr<ICoreWebView2DownloadStartingEventArgs> held = std::move(args);
        const ComPtr<ICoreWebView2Deferral> done = std::move(deferral);
        if (cancel) held->put_Cancel(TRUE);
        done->Complete();
    }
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

Saves::Saves(const ShellContext& context, FaultHolder& faults, NoticeBar& bar,
             const Desktop& desktop, std::chrono::milliseconds end_shown_for)
    : m_context(context),
      m_faults(faults),
      m_tasks(faults),
      m_notices(bar, m_tasks, desktop, end_shown_for),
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
        return file->uri == uri &&
               (file->state == File::State::announced || file->state == File::State::waiting);
    });
    return found == m_files.end() ? nullptr : *found;
}

void Saves::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Nothing of a message from another document is read.
    CoTaskString source;
    if (FAILED(args->get_Source(source.put())) ||
        origin_of(narrow(source.view())) != m_context.page_origin()) {
        return;
    }
    CoTaskString text;
    if (FAILED(args->TryGetWebMessageAsString(text.put())) ||
        text.view().size() > kLongestAnnouncement) {
        return;
    }
    const std::optional<Announcement> announcement = announcement_of(narrow(text.view()));
    if (!announcement || !from_page(announcement->url)) return;
    announced(widen(announcement->url), announcement->name, announcement->document,
              announcement->batch);
}

void Saves::announced(const std::wstring& uri, const std::string& name, const std::string& document,
                      double batch) {
    const std::shared_ptr<File> started = find(uri);
    if (started && started->state == File::State::announced) return;  // told twice
    const std::shared_ptr<File> file = started ? started : std::make_shared<File>();
    file->name = download_name(name);
    join_save(file, &document, batch);
    if (started) {
        m_tasks.cancel(std::exchange(file->timer, 0));
        place(file);
        return;
    }
    file->id = ++m_last_id;
    file->uri = uri;
    file->state = File::State::announced;
    file->save->report.add(file->id, file->name, 0);
    m_files.push_back(file);
    file->timer = m_tasks.after(kStartWait, [this, weak = std::weak_ptr<File>(file)] {
        const std::shared_ptr<File> file = weak.lock();
        if (!file || file->state != File::State::announced) return;
        file->timer = 0;
        fail(file, {.cause = SaveFailure::Cause::page,
                    .detail = tr("the web engine did not start its download")});
    });
}

void Saves::join_save(const std::shared_ptr<File>& file, const std::string* document,
                      double batch) {
    if (document) {
        file->save_key = {*document, batch};
        file->batched = true;
        std::shared_ptr<SaveNotices::Save>& save = m_saves[file->save_key];
        if (!save) {
            save = m_notices.start();
            save->withdraw_page_notice = [this, key = file->save_key] {
                withdraw_page_notice(key);
            };
        }
        file->save = save;
    } else {
        file->save = m_notices.start();
    }
}

void Saves::on_download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    ComPtr<ICoreWebView2DownloadOperation> operation;
    check(args->get_DownloadOperation(operation.put()), "get_DownloadOperation");
    CoTaskString address;
    check(operation->get_Uri(address.put()), "get_Uri");
    if (!from_page(narrow(address.view()))) return;  // the engine's own

    // The bar tells what becomes of the file; the engine's flyout would say it once more.
    check(args->put_Handled(TRUE), "put_Handled");
    const std::wstring uri(address.view());
    std::shared_ptr<File> file = find(uri);
    const bool was_announced = file && file->state == File::State::announced;
    if (was_announced) {
        m_tasks.cancel(std::exchange(file->timer, 0));
    } else {
        file = std::make_shared<File>();
        file->id = ++m_last_id;
        file->uri = uri;
        file->state = File::State::waiting;
        m_files.push_back(file);
    }
    file->operation = operation;
    file->args = ComPtr<ICoreWebView2DownloadStartingEventArgs>::share(args);
    check(args->GetDeferral(file->deferral.put()), "GetDeferral");
    INT64 size = 0;
    if (SUCCEEDED(operation->get_TotalBytesToReceive(&size)) && size > 0) file->size = size;

    const std::weak_ptr<File> weak = file;
    check(operation->add_StateChanged(
              handler<ICoreWebView2StateChangedEventHandler>([weak](Saves& saves,
                                                                    ICoreWebView2DownloadOperation*,
                                                                    IUnknown*) {
                  if (const auto file = weak.lock()) saves.on_state(file);
              }).get(),
              &file->state_token),
          "add_StateChanged");
    check(operation->add_BytesReceivedChanged(
              handler<ICoreWebView2BytesReceivedChangedEventHandler>(
                  [weak](Saves& saves, ICoreWebView2DownloadOperation*, IUnknown*) {
                      if (const auto file = weak.lock()) saves.on_bytes(file);
                  })
                  .get(),
              &file->bytes_token),
          "add_BytesReceivedChanged");

    if (was_announced) {
        place(file);
        return;
    }
    // The page's word is on its way, or the download is not one of its saves.
    file->timer = m_tasks.after(kAnnouncementWait, [this, weak] {
        const std::shared_ptr<File> file = weak.lock();
        if (!file || file->state != File::State::waiting) return;
        file->timer = 0;
        CoTaskString proposed;
        if (file->args) file->args->get_ResultFilePath(proposed.put());
        file->name = download_name(narrow(file_name_of(proposed.view())));
        join_save(file, nullptr, 0);
        place(file);
    });
}

void Saves::place(const std::shared_ptr<File>& file) {
    if (file->state == File::State::waiting) {
        file->save->report.add(file->id, file->name, 0);
    }
    file->state = File::State::placing;
    if (file->size > 0) file->save->report.sized(file->id, static_cast<std::uint64_t>(file->size));
    on_bytes(file);
    file->busy = true;
    m_tasks.in_background(
        [file] {
            const DownloadFolder folder = download_folder();
            file->folder = folder.path;
            if (folder.failure) {
                file->no_place = folder.failure;
                return;
            }
            auto reserved = PartialFile::reserve(folder.path, file->name);
            if (auto* made = std::get_if<std::unique_ptr<PartialFile>>(&reserved)) {
                file->partial = std::move(*made);
            } else {
                file->no_place = std::get<FolderFailure>(reserved);
            }
        },
        [this, file] { placed(file); });
}

void Saves::placed(const std::shared_ptr<File>& file) {
    file->busy = false;
    if (file->state == File::State::failing) {
        drop(file);
        return;
    }
    if (!file->partial) {
        // Cancelled before the engine looks at the path: no dialog asks the user where to put it.
        file->answer_engine(true);
        fail(file, {.folders = {file->no_place.value_or(FolderFailure{})}});
        return;
    }
    if (file->interrupted) {
        file->answer_engine(true);
        fail(file, interruption_failure(file->folder, *file->interrupted));
        return;
    }
    file->state = File::State::writing;
    check(file->args->put_ResultFilePath(file->partial->path().c_str()), "put_ResultFilePath");
    file->answer_engine(false);
}

void Saves::on_bytes(const std::shared_ptr<File>& file) {
    if (!file->operation || !file->running() || file->state == File::State::waiting) return;
    INT64 received = 0;
    INT64 size = 0;
    if (SUCCEEDED(file->operation->get_TotalBytesToReceive(&size)) && size > file->size) {
        file->size = size;
        file->save->report.sized(file->id, static_cast<std::uint64_t>(size));
    }
    if (FAILED(file->operation->get_BytesReceived(&received)) || received <= file->counted) return;
    file->save->report.wrote(file->id, static_cast<std::uint64_t>(received - file->counted));
    file->counted = received;
    m_notices.progressed(*file->save);
}

void Saves::on_state(const std::shared_ptr<File>& file) {
    COREWEBVIEW2_DOWNLOAD_STATE state{};
    if (!file->operation || FAILED(file->operation->get_State(&state))) return;
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
        COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
        file->operation->get_InterruptReason(&reason);
        if (file->state == File::State::waiting || file->state == File::State::placing) {
            file->interrupted = reason;
        } else if (file->state == File::State::writing) {
            fail(file, interruption_failure(file->folder, reason));
            // What the engine wrote so far goes, and it does not try again by itself.
            file->operation->Cancel();
        }
        return;
    }
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED && file->state == File::State::writing) {
        publish(file);
    }
}

void Saves::publish(const std::shared_ptr<File>& file) {
    file->state = File::State::publishing;
    on_bytes(file);
    file->busy = true;
    m_tasks.in_background(
        [file] {
            std::visit([&](auto landed) { file->landed = landed; }, file->partial->publish());
        },
        [this, file] {
            file->busy = false;
            // A file that has its name is whole, whatever happened meanwhile.
            if (const auto* path = std::get_if<std::filesystem::path>(&file->landed)) {
                file->save->report.saved(file->id, *path);
                end(file);
                return;
            }
            if (file->state == File::State::publishing) {
                file->state = File::State::failing;
                file->failure = {
                    .folders = {system_failure(file->folder, std::get<DWORD>(file->landed))}};
            }
            drop(file);
        });
}

void Saves::fail(const std::shared_ptr<File>& file, SaveFailure failure) {
    if (!file->running()) return;
    file->state = File::State::failing;
    file->failure = std::move(failure);
    if (!file->busy) drop(file);
}

void Saves::drop(const std::shared_ptr<File>& file) {
    const auto report = [this, file] {
        file->failure.remains = file->remains;
        if (file->save) file->save->report.failed(file->id, file->failure);
        end(file);
    };
    if (!file->partial) {
        report();
        return;
    }
    file->busy = true;
    m_tasks.in_background([file] { file->remains = file->partial->abandon(); }, report);
}

void Saves::end(const std::shared_ptr<File>& file) {
    file->state = File::State::ended;
    file->busy = false;
    if (file->timer != 0) m_tasks.cancel(std::exchange(file->timer, 0));
    file->answer_engine(true);
    if (file->operation) {
        file->operation->remove_StateChanged(file->state_token);
        file->operation->remove_BytesReceivedChanged(file->bytes_token);
    }
    std::erase(m_files, file);
    const std::shared_ptr<SaveNotices::Save> save = file->save;
    if (!save || save->report.running()) return;
    m_notices.ended(*save);
    std::erase_if(m_saves, [&](const auto& entry) { return entry.second == save; });
}

void Saves::withdraw_page_notice(const std::pair<std::string, double>& key) {
    // The page's hook takes it back only in the document that made the save, and only when no
    // later save has its own notice there.
    if (!m_view) return;
    m_view->ExecuteScript(widen(save_failed_script(key.first, key.second)).c_str(), nullptr);
}

void Saves::engine_ended() {
    // Its objects refuse every call now.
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

}  // namespace tansy::win32
