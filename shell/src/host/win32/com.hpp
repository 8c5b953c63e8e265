// COM without a template library: an owning interface pointer, owned strings the engine hands
// out, and one template for the callback and event-handler objects the engine calls back.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <tuple>
#include <utility>

namespace tansy::win32 {

// The interface identifier of `Interface`; the SDK defines one IID_<name> constant per interface.
template <typename Interface>
const IID& iid_of();

#define TANSY_IID(Interface)                \
    template <>                             \
    inline const IID& iid_of<Interface>() { \
        return IID_##Interface;             \
    }

template <>
inline const IID& iid_of<IUnknown>() {
    return IID_IUnknown;
}

TANSY_IID(ICoreWebView2)
TANSY_IID(ICoreWebView2_4)
TANSY_IID(ICoreWebView2_13)
TANSY_IID(ICoreWebView2_22)
TANSY_IID(ICoreWebView2Controller)
TANSY_IID(ICoreWebView2ControllerOptions)
TANSY_IID(ICoreWebView2ControllerOptions3)
TANSY_IID(ICoreWebView2Environment)
TANSY_IID(ICoreWebView2Environment5)
TANSY_IID(ICoreWebView2Environment10)
TANSY_IID(ICoreWebView2EnvironmentOptions)
TANSY_IID(ICoreWebView2EnvironmentOptions6)
TANSY_IID(ICoreWebView2Settings)
TANSY_IID(ICoreWebView2Settings4)
TANSY_IID(ICoreWebView2Settings5)
TANSY_IID(ICoreWebView2Settings6)
TANSY_IID(ICoreWebView2Settings9)
TANSY_IID(ICoreWebView2Profile)
TANSY_IID(ICoreWebView2Profile4)
TANSY_IID(ICoreWebView2DownloadOperation)
TANSY_IID(ICoreWebView2DownloadStartingEventArgs)
TANSY_IID(ICoreWebView2Deferral)
TANSY_IID(ICoreWebView2HttpRequestHeaders)
TANSY_IID(ICoreWebView2WebResourceRequest)
TANSY_IID(ICoreWebView2WebResourceResponse)
TANSY_IID(ICoreWebView2WebResourceRequestedEventArgs)
TANSY_IID(ICoreWebView2NavigationStartingEventArgs)
TANSY_IID(ICoreWebView2NewWindowRequestedEventArgs)
TANSY_IID(ICoreWebView2PermissionRequestedEventArgs)
TANSY_IID(ICoreWebView2ProcessFailedEventArgs)
TANSY_IID(ICoreWebView2WebMessageReceivedEventArgs)
TANSY_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
TANSY_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
TANSY_IID(ICoreWebView2WindowCloseRequestedEventHandler)
TANSY_IID(ICoreWebView2ContentLoadingEventHandler)
TANSY_IID(ICoreWebView2NavigationCompletedEventHandler)
TANSY_IID(ICoreWebView2NavigationStartingEventHandler)
TANSY_IID(ICoreWebView2NewWindowRequestedEventHandler)
TANSY_IID(ICoreWebView2PermissionRequestedEventHandler)
TANSY_IID(ICoreWebView2ProcessFailedEventHandler)
TANSY_IID(ICoreWebView2BrowserProcessExitedEventHandler)
TANSY_IID(ICoreWebView2BrowserProcessExitedEventArgs)
TANSY_IID(ICoreWebView2WebMessageReceivedEventHandler)
TANSY_IID(ICoreWebView2WebResourceRequestedEventHandler)
TANSY_IID(ICoreWebView2ContainsFullScreenElementChangedEventHandler)
TANSY_IID(ICoreWebView2FocusChangedEventHandler)
TANSY_IID(ICoreWebView2MoveFocusRequestedEventHandler)
TANSY_IID(ICoreWebView2DownloadStartingEventHandler)
TANSY_IID(ICoreWebView2StateChangedEventHandler)
TANSY_IID(ICoreWebView2BytesReceivedChangedEventHandler)
TANSY_IID(ICoreWebView2SetPermissionStateCompletedHandler)
TANSY_IID(ICoreWebView2ExecuteScriptCompletedHandler)
TANSY_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)

#undef TANSY_IID

// Owns one reference.
template <typename Interface>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes over a reference the caller already holds.
    static ComPtr adopt(Interface* raw) {
        ComPtr result;
        result.m_raw = raw;
        return result;
    }
    // Adds a reference of its own.
    static ComPtr share(Interface* raw) {
        if (raw) raw->AddRef();
        return adopt(raw);
    }
    ComPtr(const ComPtr& other) : m_raw(other.m_raw) {
        if (m_raw) m_raw->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : m_raw(std::exchange(other.m_raw, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_raw, other.m_raw);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (Interface* raw = std::exchange(m_raw, nullptr)) raw->Release();
    }
    Interface* get() const { return m_raw; }
    // Hands the reference to the caller, as an out parameter takes it.
    [[nodiscard]] Interface* detach() { return std::exchange(m_raw, nullptr); }
    Interface* operator->() const { return m_raw; }
    explicit operator bool() const { return m_raw != nullptr; }
    // For an out parameter: drops what is held and lets the callee fill in a new reference.
    Interface** put() {
        reset();
        return &m_raw;
    }

    // Another interface of the same object; empty when it has none.
    template <typename Other>
    ComPtr<Other> query() const {
        ComPtr<Other> other;
        if (m_raw) {
            m_raw->QueryInterface(iid_of<Other>(), reinterpret_cast<void**>(other.put()));
        }
        return other;
    }

  private:
    Interface* m_raw = nullptr;
};

// A string the engine allocated with CoTaskMemAlloc.
class CoTaskString {
  public:
    CoTaskString() = default;
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() { CoTaskMemFree(m_raw); }
    LPWSTR* put() {
        CoTaskMemFree(m_raw);
        m_raw = nullptr;
        return &m_raw;
    }
    std::wstring_view view() const {
        return m_raw ? std::wstring_view(m_raw) : std::wstring_view();
    }

  private:
    LPWSTR m_raw = nullptr;
};

// A copy of `text` in memory from CoTaskMemAlloc, as an engine's "get" must hand out.
inline HRESULT co_task_copy(std::wstring_view text, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!*out) return E_OUTOFMEMORY;
    text.copy(*out, text.size());
    (*out)[text.size()] = L'\0';
    return S_OK;
}

// The reference count and QueryInterface of an object implementing `Interfaces`, each derived
// from IUnknown along one line (the first one also answers for IUnknown).
template <typename... Interfaces>
class ComObject : public Interfaces... {
  public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    virtual ~ComObject() = default;

    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            ((IsEqualIID(iid, iid_of<Interfaces>()) ? (*out = static_cast<Interfaces*>(this), true)
                                                    : false) ||
             ...);
            if (!*out) return answer_more(iid, out);
        }
        AddRef();
        return S_OK;
    }

  protected:
    // A derived object's further interfaces (the base interfaces of a line, say).
    virtual HRESULT answer_more(REFIID /*iid*/, void** /*out*/) { return E_NOINTERFACE; }

  private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    std::atomic<ULONG> m_references{1};
};

// Makes an object owned by the returned pointer, with the one reference that pointer holds.
template <typename Object, typename... Args>
ComPtr<Object> make_com(Args&&... args) {
    return ComPtr<Object>::adopt(new (std::nothrow) Object(std::forward<Args>(args)...));
}

template <typename Method>
struct InvokeSignature;
template <typename Class, typename Only>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE Class::*)(Only)> {
    using Body = std::function<HRESULT(Only)>;
    template <typename Base>
    struct Object : ComObject<Base> {
        explicit Object(Body body) : body(std::move(body)) {}
        HRESULT STDMETHODCALLTYPE Invoke(Only only) noexcept override {
            try {
                return body(only);
            } catch (...) {
                return E_UNEXPECTED;
            }
        }
        Body body;
    };
};
template <typename Class, typename First, typename Second>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE Class::*)(First, Second)> {
    using Body = std::function<HRESULT(First, Second)>;
    template <typename Base>
    struct Object : ComObject<Base> {
        explicit Object(Body body) : body(std::move(body)) {}
        // A fault must not unwind into the engine: the body's owner catches its own, and this is
        // the last stop for anything that slips through.
        HRESULT STDMETHODCALLTYPE Invoke(First first, Second second) noexcept override {
            try {
                return body(first, second);
            } catch (...) {
                return E_UNEXPECTED;
            }
        }
        Body body;
    };
};

// A completion or event handler whose Invoke runs `body`.
template <typename Interface>
using HandlerBody = typename InvokeSignature<decltype(&Interface::Invoke)>::Body;

template <typename Interface>
ComPtr<Interface> make_handler(HandlerBody<Interface> body) {
    using Object =
        typename InvokeSignature<decltype(&Interface::Invoke)>::template Object<Interface>;
    ComPtr<Object> object = make_com<Object>(std::move(body));
    return ComPtr<Interface>::share(object.get());
}

}  // namespace tansy::win32
