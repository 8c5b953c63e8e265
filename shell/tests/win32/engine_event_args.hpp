// The engine's event arguments and the page's requests as the double hands them to the host's
// handlers: each keeps what the host put into it, for the test to read.
#pragma once

#include "com.hpp"
#include "engine_double.hpp"
#include "webview2_stubs.hpp"

#include <optional>
#include <string>
#include <utility>

namespace tansy::win32::testing {

// A fixed address and method, copied out anew at each call; by WebView2's convention the caller
// frees the string with CoTaskMemFree.
class FakeRequest final : public Fake<stubs::ICoreWebView2WebResourceRequest> {
  public:
    FakeRequest(std::wstring uri, std::wstring method)
        : Fake({IID_ICoreWebView2WebResourceRequest}),
          m_uri(std::move(uri)),
          m_method(std::move(method)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_task_copy(m_uri, uri); }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        return co_task_copy(m_method, method);
    }

  private:
    std::wstring m_uri;
    std::wstring m_method;
};

// Wraps the double's plain Response in the COM interface the host passes around, so that
// FakeRequestArgs can take it out again on the other side.
class FakeResponse final : public Fake<stubs::ICoreWebView2WebResourceResponse> {
  public:
    explicit FakeResponse(Response response)
        : Fake({IID_ICoreWebView2WebResourceResponse}), response(std::move(response)) {}
    // Public because put_Response reads it straight from the object instead of through the
    // interface.
    Response response;
};

// Makes its request once, in the constructor, and gives out that same object at each call.
class FakeRequestArgs final : public Fake<stubs::ICoreWebView2WebResourceRequestedEventArgs> {
  public:
    FakeRequestArgs(std::wstring uri, std::wstring method)
        : Fake({IID_ICoreWebView2WebResourceRequestedEventArgs}),
          m_request(make_com<FakeRequest>(std::move(uri), std::move(method))) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        *request = m_request.get();
        // For the caller to release; m_request keeps its own reference, so the request lives at
        // least as long as these arguments.
        m_request->AddRef();
        return S_OK;
    }
    // Needs a non-null FakeResponse, as the pointer is cast and read without a check. The
    // assignment copies the Response, so the host may release its object afterwards, and a second
    // call replaces the first answer.
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        // Only the double's own responses can come back here.
        response_given = static_cast<FakeResponse*>(response)->response;
        return S_OK;
    }
    // Without a value when the host put no response, which a test can tell from a response that
    // was put but has nothing in it.
    std::optional<Response> response_given;

  private:
    ComPtr<FakeRequest> m_request;
};

// Hands the host the reason it was built with and records the answer; no focus moves here.
class FakeMoveFocusArgs final : public Fake<stubs::ICoreWebView2MoveFocusRequestedEventArgs> {
  public:
    explicit FakeMoveFocusArgs(COREWEBVIEW2_MOVE_FOCUS_REASON reason)
        : Fake({IID_ICoreWebView2MoveFocusRequestedEventArgs}), m_reason(reason) {}
    HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_MOVE_FOCUS_REASON* reason) override {
        *reason = m_reason;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        // Kept as the host gave it. A BOOL may be any nonzero number, so test it for being nonzero
        // rather than equal to TRUE.
        handled = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
        *value = handled;
        return S_OK;
    }
    BOOL handled = FALSE;

  private:
    COREWEBVIEW2_MOVE_FOCUS_REASON m_reason;
};

// Opens no window, whether the host sets Handled or not.
class FakeNewWindowArgs final : public Fake<stubs::ICoreWebView2NewWindowRequestedEventArgs> {
  public:
    explicit FakeNewWindowArgs(std::wstring uri)
        : Fake({IID_ICoreWebView2NewWindowRequestedEventArgs}), m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_task_copy(m_uri, uri); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
        *value = handled;
        return S_OK;
    }
    // FALSE until the host puts something else, so a handler that ignores the event leaves it
    // unhandled.
    BOOL handled = FALSE;

  private:
    std::wstring m_uri;
};

// Putting Cancel only sets a flag. Whoever raises the event has to look at it after the handlers
// have returned for it to have an effect.
class FakeNavigationArgs final : public Fake<stubs::ICoreWebView2NavigationStartingEventArgs> {
  public:
    explicit FakeNavigationArgs(std::wstring uri)
        : Fake({IID_ICoreWebView2NavigationStartingEventArgs}), m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_task_copy(m_uri, uri); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancelled = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
        *value = cancelled;
        return S_OK;
    }
    // The last value put counts: a handler that runs later can take back an earlier one's
    // cancellation.
    BOOL cancelled = FALSE;

  private:
    std::wstring m_uri;
};

// Tells who asks and for what, and takes the host's decision through put_State.
class FakePermissionArgs final : public Fake<stubs::ICoreWebView2PermissionRequestedEventArgs> {
  public:
    FakePermissionArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind)
        : Fake({IID_ICoreWebView2PermissionRequestedEventArgs}),
          m_uri(std::move(uri)),
          m_kind(kind) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_task_copy(m_uri, uri); }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
        *kind = m_kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* initiated) override {
        *initiated = FALSE;  // a second download follows the first without a click of its own
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* value) override {
        *value = state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
        state = value;
        return S_OK;
    }
    // Still DEFAULT after the handlers have run when the host left the question open or put
    // DEFAULT itself; neither allows nor denies.
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;

  private:
    std::wstring m_uri;
    COREWEBVIEW2_PERMISSION_KIND m_kind;
};

// Carries the kind of failure and takes nothing back, as the host has no answer to give to this
// event.
class FakeProcessFailedArgs final : public Fake<stubs::ICoreWebView2ProcessFailedEventArgs> {
  public:
    explicit FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
        : Fake({IID_ICoreWebView2ProcessFailedEventArgs}), m_kind(kind) {}
    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        *kind = m_kind;
        return S_OK;
    }

  private:
    COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
};

// The kind of exit is the caller's to choose, so normal and failed exits can both be played
// without a process ending.
class FakeBrowserExitedArgs final : public Fake<stubs::ICoreWebView2BrowserProcessExitedEventArgs> {
  public:
    explicit FakeBrowserExitedArgs(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind)
        : Fake({IID_ICoreWebView2BrowserProcessExitedEventArgs}), m_kind(kind) {}
    HRESULT STDMETHODCALLTYPE
    get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
        *kind = m_kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
        *id = 4242;
        return S_OK;
    }

  private:
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND m_kind;
};

// A message with its sender. The text can always be read as a string, so the failure the real
// method gives for a message that is no string is not played.
class FakeMessageArgs final : public Fake<stubs::ICoreWebView2WebMessageReceivedEventArgs> {
  public:
    FakeMessageArgs(std::wstring source, std::wstring message)
        : Fake({IID_ICoreWebView2WebMessageReceivedEventArgs}),
          m_source(std::move(source)),
          m_message(std::move(message)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        // An empty source plays a sender that cannot be found out: the call fails and leaves the
        // caller's pointer as it was.
        if (m_source.empty()) return E_FAIL;
        return co_task_copy(m_source, source);
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override {
        // Set before the copy, so even an attempt that fails counts as reading.
        read = true;
        return co_task_copy(m_message, message);
    }
    // get_Source leaves this alone, so a test can check that the host turned a message away by its
    // sender without looking at the text.
    bool read = false;

  private:
    std::wstring m_source;
    std::wstring m_message;
};

}  // namespace tansy::win32::testing
