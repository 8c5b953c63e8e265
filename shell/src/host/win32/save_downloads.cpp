// A download of the page's from its start to its end: its place reserved in the Downloads folder
// before the engine writes, its bytes followed, and, once the engine says it is done, the file it
// reports it wrote given its name when it holds every byte; or the file told as not saved, with
// nothing of it left. Every download ends: one that the engine leaves silent for the stall time is
// finished when its bytes are all there, and given up otherwise.
#include "download_failures.hpp"
#include "download_places.hpp"
#include "environment_options.hpp"
#include "saves.hpp"

namespace tansy::win32 {
namespace {

using namespace std::chrono_literals;

// How long a download of the page waits for the page's word on it before it takes the engine's
// name; the page sends it before the download starts, so it is there but for a race.
constexpr auto kAnnouncementWait = 1000ms;
// What the runtime answers on the objects of an engine whose browser process has ended.
constexpr HRESULT kEngineGone = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

std::wstring file_name_of(std::wstring_view path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

// The size of the file at `path`, or the system's error.
std::variant<std::uint64_t, DWORD> size_of(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return GetLastError();
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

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
    const bool was_announced = file != nullptr;
    if (was_announced) {
        m_tasks.cancel(std::exchange(file->timer, 0));
    } else {
        file = std::make_shared<File>();
        file->id = ++m_last_id;
        file->uri = uri;
        file->state = File::State::waiting;
        m_files.push_back(file);
        owe_word(uri);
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

    if (m_closing) {
        file->answer_engine(true);
        fail(file, {.cause = SaveFailure::Cause::page_left});
        return;
    }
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
    if (m_closing) {
        file->answer_engine(true);
        fail(file, {.cause = SaveFailure::Cause::page_left});
        return;
    }
    file->state = File::State::writing;
    const HRESULT given = file->args->put_ResultFilePath(file->partial->path().c_str());
    if (FAILED(given)) {
        file->answer_engine(true);
        // An engine whose browser process has just ended refuses every call, and tells of its end
        // next: the file goes with the engine, and the program goes on.
        fail(file, given == kEngineGone
                       ? SaveFailure{.cause = SaveFailure::Cause::page_stopped}
                       : SaveFailure{
                             .folders = {system_failure(file->folder, static_cast<DWORD>(given))}});
        return;
    }
    file->answer_engine(false);
    watch_stall(file);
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
    watch_stall(file);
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
    if (file->state != File::State::writing) return;
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) {
        publish(file);
        return;
    }
    watch_stall(file);  // going on again
}

void Saves::watch_stall(const std::shared_ptr<File>& file) {
    if (file->state != File::State::writing || file->cancelled) return;
    if (file->stall_timer != 0) m_tasks.cancel(file->stall_timer);
    file->stall_timer = m_tasks.after(m_times.stall, [this, weak = std::weak_ptr<File>(file)] {
        if (const std::shared_ptr<File> file = weak.lock()) {
            file->stall_timer = 0;
            stalled(file);
        }
    });
}

void Saves::stalled(const std::shared_ptr<File>& file) {
    if (file->state != File::State::writing || !file->operation) return;
    COREWEBVIEW2_DOWNLOAD_STATE state{};
    INT64 received = -1;
    INT64 total = -1;
    if (FAILED(file->operation->get_State(&state)) ||
        FAILED(file->operation->get_BytesReceived(&received)) ||
        FAILED(file->operation->get_TotalBytesToReceive(&total))) {
        return;  // the engine has ended, and tells so
    }
    // The engine may have finished, or stopped, and not said so.
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
        on_state(file);
        return;
    }
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED || (total >= 0 && received == total)) {
        publish(file);
        return;
    }
    fail(file, {.cause = SaveFailure::Cause::page_silent,
                .silent_for = std::chrono::duration_cast<std::chrono::seconds>(m_times.stall)});
    file->operation->Cancel();
}

void Saves::publish(const std::shared_ptr<File>& file) {
    file->state = File::State::publishing;
    if (file->stall_timer != 0) m_tasks.cancel(std::exchange(file->stall_timer, 0));
    on_bytes(file);
    // What the engine reports it wrote, not what it was asked to: it may have numbered its own
    // name beside the reservation, or written elsewhere altogether.
    CoTaskString reported;
    INT64 received = -1;
    INT64 total = -1;
    if (FAILED(file->operation->get_ResultFilePath(reported.put())) ||
        FAILED(file->operation->get_BytesReceived(&received)) ||
        FAILED(file->operation->get_TotalBytesToReceive(&total))) {
        fail(file, {.cause = SaveFailure::Cause::page_stopped});
        return;
    }
    const std::filesystem::path written(std::wstring(reported.view()));
    file->busy = true;
    m_tasks.in_background(
        [file, written, received, total] {
            const bool elsewhere = !file->partial->is_path(written);
            const auto size = size_of(written);
            if (const DWORD* error = std::get_if<DWORD>(&size)) {
                file->landed = *error;
                return;
            }
            const std::uint64_t bytes = std::get<std::uint64_t>(size);
            const bool whole = received >= 0 && bytes == static_cast<std::uint64_t>(received) &&
                               (total < 0 || bytes == static_cast<std::uint64_t>(total));
            if (!whole) {
                file->landed = File::Unfit{};
                if (elsewhere) DeleteFileW(written.c_str());
                return;
            }
            if (elsewhere) {
                if (const DWORD error = file->partial->take(written); error != ERROR_SUCCESS) {
                    file->landed = error;
                    DeleteFileW(written.c_str());
                    return;
                }
            }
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
                if (const DWORD* error = std::get_if<DWORD>(&file->landed)) {
                    file->failure = {.folders = {system_failure(file->folder, *error)}};
                } else {
                    file->failure = {.cause = SaveFailure::Cause::page_bytes};
                }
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
    if (file->stall_timer != 0) m_tasks.cancel(std::exchange(file->stall_timer, 0));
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

}  // namespace tansy::win32
