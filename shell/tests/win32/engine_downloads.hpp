// The engine's downloads, as the double carries them out, by WebView2's documentation where the
// host must cope with it: DownloadStarting is raised once a download has begun, and its arguments
// are read when the handler returns or, when it took a deferral, once that is completed; Cancel
// ends it before anything is written and shows no dialog; a result path's missing folder is made
// and a file at that path is replaced; the bytes arrive over time, each piece told by
// BytesReceivedChanged; the file appears under its result path only when whole, and the state then
// moves to completed, or to interrupted with a reason; Cancel discards what was written; once its
// controller is closed its objects refuse every call and its handlers are no longer called, and
// the download stops with the browser process unless another view keeps that process running.
// What the documentation leaves open it does as the runtime is seen to: the download is written
// beside its path with ".crdownload" added, the engine's own choice of path is the Downloads
// folder with the name numbered where it is taken, and where that folder cannot take the file the
// engine asks the user where to put it. As the feedback tracker reports of some runtimes, when the
// plan says so, it numbers its own name beside a file at the result path or writes elsewhere, and
// tells the path it wrote through the operation's ResultFilePath; it goes silent, with no byte or
// state more; and a virus scanner holds the finished file for a moment.
#pragma once

#include "engine_double.hpp"

#include <functional>
#include <memory>
#include <string>

namespace tansy::win32::testing {

class FakeDownload final : public Fake<stubs::ICoreWebView2DownloadOperation> {
  public:
    FakeDownload(std::shared_ptr<EngineState> state, DownloadPlan plan);
    ~FakeDownload() override;

    HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                               EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE
    add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler* handler,
                             EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* type) override;
    HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* total) override;
    HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* received) override;
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override;
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) override;
    HRESULT STDMETHODCALLTYPE
    get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* reason) override;
    HRESULT STDMETHODCALLTYPE Cancel() override;

    // The engine reads what the host put into the event's arguments, and goes on.
    void go(bool cancel, bool handled, const std::wstring& result_path, bool path_from_host);
    // The engine's browser process ended under it.
    void die();
    // The controller of the view it came from was closed.
    void detach();
    // Its objects refuse every call: the browser process ended, or the controller was closed.
    bool refusing() const { return m_refusing; }

    // What the engine did with it, for the tests to read.
    std::wstring result_path;  // where it writes the file, as the operation tells it
    bool flyout = false;       // the engine showed its download flyout for it
    bool asked_where = false;  // the engine opened a Save As dialog for it
    bool cancelled = false;    // the host cancelled it
    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;

  private:
    void write(int piece);
    void stop(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON why);
    void close_file();
    std::wstring intermediate() const { return result_path + L".crdownload"; }

    // Where the plan has the finished file go, given the result path.
    std::wstring target(const std::wstring& path) const;
    void finish();

    std::shared_ptr<EngineState> m_state;
    DownloadPlan m_plan;
    INT64 m_received = 0;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    bool m_dead = false;
    bool m_refusing = false;
    Handlers<ICoreWebView2StateChangedEventHandler> m_state_changed;
    Handlers<ICoreWebView2BytesReceivedChangedEventHandler> m_bytes_changed;
};

// Starts `plan` in the engine: `raise` raises DownloadStarting at the host's handlers.
ComPtr<FakeDownload> start_download(
    const std::shared_ptr<EngineState>& state, DownloadPlan plan,
    const std::function<void(ICoreWebView2DownloadStartingEventArgs*)>& raise);

// The engine's browser process ended: every download of it stops where it is.
void end_downloads(EngineState& state);
// The controller was closed: every download of it refuses every call, and stops unless another
// view keeps the browser process running.
void detach_downloads(EngineState& state);

// The Downloads folder, as the engine finds it.
std::wstring downloads_folder();

}  // namespace tansy::win32::testing
