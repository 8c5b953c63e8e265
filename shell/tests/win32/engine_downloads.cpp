/*
 * Plays a download from its start event to its end with real files on disk, in tasks on the shared
 * EngineState's queue. start_download makes the operation and its event arguments, and read()
 * passes the host's choices to go(), either as the handlers return or from a deferral's Complete.
 * go() settles the path and opens the intermediate file, write() adds one piece per task, and
 * finish() moves the file into place, while stop() is the way out for an interruption. Queued
 * tasks hold a reference to the download, and write() looks at m_dead and the state again on
 * entry, as either may change between pieces.
 */
#include "engine_downloads.hpp"

#include "downloads.hpp"
#include "environment_options.hpp"

#include <shlobj.h>

#include <algorithm>
#include <utility>

namespace tansy::win32::testing {
namespace {

// INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so without the first test a
// missing path would pass for a folder.
bool is_folder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// True for a folder as well as a file, so free_path also passes over a name that a folder has
// taken.
bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Drops the last backslash and what follows: C:\a\b.txt gives C:\a. A path without a backslash
// comes back whole, since npos is then the length asked for.
std::wstring folder_of(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L'\\'));
}

class FakeDeferral final : public Fake<stubs::ICoreWebView2Deferral> {
  public:
    explicit FakeDeferral(std::function<void()> completed)
        : Fake({IID_ICoreWebView2Deferral}), m_completed(std::move(completed)) {}
    HRESULT STDMETHODCALLTYPE Complete() override {
        if (!m_completed) return E_FAIL;  // completed once already
        // The member is emptied before the callback runs, so a second Complete fails even when it
        // comes from inside the first. What the callback captured is let go at the end of this
        // statement.
        std::exchange(m_completed, nullptr)();
        return S_OK;
    }

  private:
    std::function<void()> m_completed;
};

// Collects the host's choices until read() hands them on. From then on the setters refuse, so a
// host that decides too late sees an error rather than a choice without effect. The getters go on
// answering until the download refuses.
class FakeDownloadStartingArgs final : public Fake<stubs::ICoreWebView2DownloadStartingEventArgs> {
  public:
    FakeDownloadStartingArgs(ComPtr<FakeDownload> download, std::wstring path)
        : Fake({IID_ICoreWebView2DownloadStartingEventArgs}),
          m_download(std::move(download)),
          m_path(std::move(path)) {}
    HRESULT STDMETHODCALLTYPE
    get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
        if (m_download->refusing()) return kEngineGone;
        *operation = m_download.get();
        // The caller releases what it is given, so the pointer handed out needs a reference of its
        // own.
        m_download->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        if (m_download->refusing()) return kEngineGone;
        *cancel = m_cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        if (m_read || m_download->refusing()) return kEngineGone;
        m_cancel = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
        if (m_download->refusing()) return kEngineGone;
        return co_task_copy(m_path, path);
    }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
        if (m_read || m_download->refusing()) return kEngineGone;
        if (!path) return E_INVALIDARG;
        m_path = path;
        // Set even when the host puts back the very path it was offered. go() then makes a missing
        // folder instead of asking the user.
        m_path_from_host = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        if (m_download->refusing()) return kEngineGone;
        *handled = m_handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        if (m_read || m_download->refusing()) return kEngineGone;
        m_handled = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        if (m_download->refusing()) return kEngineGone;
        // One deferral per event, and none once the arguments are read.
        if (m_read || m_deferred) return E_FAIL;
        m_deferred = true;
        // The deferral keeps the arguments alive after start_download has let go of them. If it is
        // released without Complete, read() is not called and the download stays in progress with
        // nothing written.
        const ComPtr<FakeDownloadStartingArgs> self = ComPtr<FakeDownloadStartingArgs>::share(this);
        *deferral = make_com<FakeDeferral>([self] { self->read(); }).detach();
        return S_OK;
    }

    bool deferred() const { return m_deferred; }
    // The engine looks at the arguments now, and at nothing put into them later.
    void read() {
        // Keeps go() to one call for each event.
        if (m_read) return;
        m_read = true;
        m_download->go(m_cancel != FALSE, m_handled != FALSE, m_path, m_path_from_host);
    }

  private:
    ComPtr<FakeDownload> m_download;
    std::wstring m_path;
    BOOL m_cancel = FALSE;
    BOOL m_handled = FALSE;
    bool m_path_from_host = false;
    bool m_deferred = false;
    bool m_read = false;
};

// A file of `name` in `folder`: the name as it is where it is free, else numbered as browsers
// number it.
std::wstring free_path(const std::wstring& folder, const std::wstring& name) {
    // With the plain name and the one for n = 1 taken, n = 2 is returned. Nothing is created here,
    // so the answer holds for the moment of the check.
    for (unsigned n = 0;; ++n) {
        const std::wstring candidate =
            folder + L"\\" + widen(numbered_name(narrow(name), n, std::size_t{1} << 15));
        if (!exists(candidate)) return candidate;
    }
}

// Where the engine would put a file of `name` by itself.
std::wstring engine_path(const std::wstring& name) {
    return free_path(downloads_folder(), name);
}

// Shares nothing with anyone while it lives, as a virus scanner that looks at a new file does.
struct HeldFile {
    // INVALID_HANDLE_VALUE when the file could not be opened; nothing is held then. A share mode
    // of 0 makes other attempts to open the file fail while this handle is open.
    HANDLE handle;
    explicit HeldFile(const std::wstring& path)
        : handle(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    // A copy would close the same handle a second time.
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
};

}  // namespace

std::wstring downloads_folder() {
    CoTaskString path;
    // KF_FLAG_DONT_VERIFY gives the path without checking that the folder is there, which lets
    // go() meet a missing one and play the Save As dialog.
    SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DONT_VERIFY, nullptr, path.put());
    return std::wstring(path.view());
}

FakeDownload::FakeDownload(std::shared_ptr<EngineState> state, DownloadPlan plan)
    : Fake({IID_ICoreWebView2DownloadOperation}),
      m_state(std::move(state)),
      m_plan(std::move(plan)) {}

FakeDownload::~FakeDownload() {
    // A download that fell silent midway still has its file open when the last reference goes.
    close_file();
}

HRESULT FakeDownload::add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                       EventRegistrationToken* token) {
    if (m_refusing) return kEngineGone;
    m_state_changed.add(handler, token);
    return S_OK;
}

HRESULT FakeDownload::remove_StateChanged(EventRegistrationToken token) {
    if (m_refusing) return kEngineGone;
    m_state_changed.remove(token);
    return S_OK;
}

HRESULT FakeDownload::add_BytesReceivedChanged(
    ICoreWebView2BytesReceivedChangedEventHandler* handler, EventRegistrationToken* token) {
    if (m_refusing) return kEngineGone;
    m_bytes_changed.add(handler, token);
    return S_OK;
}

HRESULT FakeDownload::remove_BytesReceivedChanged(EventRegistrationToken token) {
    if (m_refusing) return kEngineGone;
    m_bytes_changed.remove(token);
    return S_OK;
}

HRESULT FakeDownload::get_Uri(LPWSTR* uri) {
    if (m_refusing) return kEngineGone;
    return co_task_copy(m_plan.uri, uri);
}

HRESULT FakeDownload::get_MimeType(LPWSTR* type) {
    if (m_refusing) return kEngineGone;
    return co_task_copy(L"application/octet-stream", type);
}

// An announced size is told as it is, even where it differs from the number of bytes that will
// arrive.
HRESULT FakeDownload::get_TotalBytesToReceive(INT64* total) {
    if (m_refusing) return kEngineGone;
    *total = m_plan.announced.value_or(static_cast<INT64>(m_plan.bytes.size()));
    return S_OK;
}

HRESULT FakeDownload::get_BytesReceived(INT64* received) {
    if (m_refusing) return kEngineGone;
    *received = m_received;
    return S_OK;
}

// Empty until go() has run, then the path after target() has had its say.
HRESULT FakeDownload::get_ResultFilePath(LPWSTR* path) {
    if (m_refusing) return kEngineGone;
    return co_task_copy(result_path, path);
}

HRESULT FakeDownload::get_State(COREWEBVIEW2_DOWNLOAD_STATE* value) {
    if (m_refusing) return kEngineGone;
    *value = state;
    return S_OK;
}

HRESULT FakeDownload::get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* value) {
    if (m_refusing) return kEngineGone;
    *value = reason;
    return S_OK;
}

HRESULT FakeDownload::Cancel() {
    if (m_refusing) return kEngineGone;
    // Logged ahead of the check for completion, so a test also sees a Cancel that came too late to
    // change anything.
    m_state->log.push_back("Cancel download");
    cancelled = true;
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) return S_OK;
    // What was written goes, and an interrupted download is not taken up again.
    close_file();
    // The handle must be closed by now, as it does not share deletion. Before go() there is no
    // result path and so no file to remove. After a silent end the file has already been moved,
    // and it stays.
    if (!result_path.empty()) DeleteFileW(intermediate().c_str());
    // A download interrupted earlier keeps its first reason and raises no second StateChanged.
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
        stop(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
    }
    return S_OK;
}

std::wstring FakeDownload::target(const std::wstring& path) const {
    // Without a backslash npos + 1 wraps to 0 and the whole path is the name.
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    switch (m_plan.landing) {
        case DownloadPlan::Landing::numbered:
            return free_path(folder_of(path), name);
        case DownloadPlan::Landing::moved:
            // The given path is ignored here. go() makes only the given folder, so moved_to must
            // exist or opening the file fails.
            return free_path(m_plan.moved_to, m_plan.name);
        case DownloadPlan::Landing::as_set:
            break;
    }
    return path;
}

void FakeDownload::go(bool cancel, bool handled, const std::wstring& path, bool path_from_host) {
    // The host may cancel, or the process end, while a deferral is still open; completing it must
    // not start anything then.
    if (m_dead || state != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
    result_path = path;
    if (cancel) {
        // No dialog whatever Handled says; nothing is written.
        stop(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
        return;
    }
    flyout = !handled;
    if (!path_from_host && !is_folder(folder_of(result_path))) {
        // Its own folder cannot take the file: the engine asks the user where to put it, after
        // the page has long said it was saved. Here the user closes the dialog.
        asked_where = true;
        m_state->log.push_back("Save As dialog");
        stop(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
        return;
    }
    const std::wstring given_folder = folder_of(result_path);
    // Only a path from the host can still lack its folder here. SHCreateDirectoryExW makes the
    // missing parents too.
    if (!is_folder(given_folder) &&
        SHCreateDirectoryExW(nullptr, given_folder.c_str(), nullptr) != 0) {
        stop(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED);
        return;
    }
    // Stored before the file is opened, because intermediate() and get_ResultFilePath both build
    // on it.
    result_path = target(result_path);
    m_file = CreateFileW(intermediate().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) {
        stop(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED);
        return;
    }
    const ComPtr<FakeDownload> self = ComPtr<FakeDownload>::share(this);
    // Posted rather than called, so the host's handler or its Complete call returns before the
    // first bytes are told.
    m_state->queue.post([self] { self->write(0); });
}

void FakeDownload::write(int piece) {
    if (m_dead || state != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
    // At least one piece, as the count is divided by below.
    const int pieces = std::max(1, m_plan.pieces);
    // Of 4 pieces, 0 and 1 are written and the interruption comes in place of piece 2. With a
    // single piece 1 / 2 is 0, so it comes before any byte.
    if (m_plan.interrupt && piece == pieces / 2) {
        // What was written stays beside the result path until the download is cancelled.
        close_file();
        stop(*m_plan.interrupt);
        return;
    }
    // No further task is posted: the state stays in progress and the file stays open until Cancel,
    // die() or the destructor closes it.
    if (m_plan.silence == DownloadPlan::Silence::midway && piece == pieces / 2) return;
    // Rounded up so that the pieces cover all bytes: 10 bytes in 4 pieces go as 3, 3, 3 and 1.
    // With 5 bytes the size is 2 and the last piece would start at 6; the limit of 5 keeps the
    // subtraction below from wrapping and leaves it a length of 0.
    const std::size_t size = (m_plan.bytes.size() + pieces - 1) / pieces;
    const std::size_t at = std::min(m_plan.bytes.size(), static_cast<std::size_t>(piece) * size);
    const std::size_t length = std::min(size, m_plan.bytes.size() - at);
    DWORD written = 0;
    if (length > 0) {
        WriteFile(m_file, m_plan.bytes.data() + at, static_cast<DWORD>(length), &written, nullptr);
    }
    m_received += written;
    // An empty file raises no BytesReceivedChanged but still runs through to finish().
    if (length > 0) m_bytes_changed->Invoke(this, nullptr);
    if (m_dead || state != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;  // cancelled meanwhile
    if (piece + 1 < pieces) {
        const ComPtr<FakeDownload> self = ComPtr<FakeDownload>::share(this);
        m_state->queue.post_after(m_plan.pause, [self, piece] { self->write(piece + 1); });
        return;
    }
    finish();
}

void FakeDownload::finish() {
    // The move would fail while the file is open without shared deletion.
    close_file();
    if (!MoveFileExW(intermediate().c_str(), result_path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(intermediate().c_str());
        stop(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED);
        return;
    }
    if (m_plan.scanned_for > 0) {
        // Taken before the state is told, so a host that opens the file on hearing of completion
        // finds it locked. HeldFile cannot be copied; the shared pointer lets the task that frees
        // it be.
        auto held = std::make_shared<HeldFile>(result_path);
        m_state->queue.post_after(m_plan.scanned_for, [held]() mutable { held.reset(); });
    }
    // The whole file is in place, yet the state still says in progress.
    if (m_plan.silence == DownloadPlan::Silence::at_end) return;
    state = COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
    // Invoked directly, since write() already runs from the queue.
    m_state_changed->Invoke(this, nullptr);
}

// State and reason change at once, so the getters tell of the interruption before the handlers
// hear of it. Closing or deleting the file is left to the caller.
void FakeDownload::stop(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON why) {
    state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
    reason = why;
    // Told from the engine's loop, not from inside the call that stopped it.
    const ComPtr<FakeDownload> self = ComPtr<FakeDownload>::share(this);
    m_state->queue.post([self] {
        // Looked at when the task runs, as the view may have been closed since it was posted.
        if (!self->m_refusing) self->m_state_changed->Invoke(self.get(), nullptr);
    });
}

// Raises no event and leaves both the state and the partly written file as they are; m_dead turns
// the pending write into a no-op.
void FakeDownload::die() {
    m_dead = true;
    m_refusing = true;
    close_file();
}

void FakeDownload::detach() {
    m_refusing = true;
    m_state_changed = {};
    m_bytes_changed = {};
    // With a shared browser m_dead stays false, so the pending pieces are still written and the
    // file still finished, with the host's handlers gone.
    if (!m_state->shared_browser) die();
}

// May be called repeatedly: the member is invalid again as soon as the handle is taken out.
void FakeDownload::close_file() {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(m_file, INVALID_HANDLE_VALUE));
}

ComPtr<FakeDownload> start_download(
    const std::shared_ptr<EngineState>& state, DownloadPlan plan,
    const std::function<void(ICoreWebView2DownloadStartingEventArgs*)>& raise) {
    // Copied first, because the plan is moved away on the next line.
    const std::wstring name = plan.name;
    const auto download = make_com<FakeDownload>(state, std::move(plan));
    // This reference keeps the download within reach of end_downloads and detach_downloads after
    // the caller drops its own.
    state->downloads.push_back(ComPtr<ICoreWebView2DownloadOperation>::share(download.get()));
    const auto args = make_com<FakeDownloadStartingArgs>(download, engine_path(name));
    raise(args.get());
    // Without a deferral the engine reads the arguments as the handlers return.
    if (!args->deferred()) args->read();
    return download;
}

void end_downloads(EngineState& state) {
    // The cast needs every entry to be a FakeDownload, as those that start_download adds are.
    for (const auto& download : state.downloads) static_cast<FakeDownload*>(download.get())->die();
}

void detach_downloads(EngineState& state) {
    for (const auto& download : state.downloads) {
        static_cast<FakeDownload*>(download.get())->detach();
    }
}

}  // namespace tansy::win32::testing
