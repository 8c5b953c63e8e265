#include "announcements.hpp"

#include <oleacc.h>

namespace tansy::win32 {

template <>
inline const IID& iid_of<IRawElementProviderSimple>() {
    return IID_IRawElementProviderSimple;
}

namespace {

// UI Automation's LiveSetting values and property.
constexpr int kLiveOff = 0;
constexpr int kLivePolite = 1;
constexpr int kLiveAssertive = 2;
constexpr PROPERTYID kLiveSettingProperty = 30135;  // UIA_LiveSettingPropertyId
// What WM_GETOBJECT asks for when UI Automation wants a window's element (UiaRootObjectId; the
// toolchain's header that has it cannot be read as C++).
constexpr LONG kAutomationRoot = -25;

// UIAutomationCore.dll's functions, from the system's own folder, as the program finds them.
struct Automation {
    using ReturnProvider = LRESULT WINAPI(HWND, WPARAM, LPARAM, IRawElementProviderSimple*);
    using HostProvider = HRESULT WINAPI(HWND, IRawElementProviderSimple**);
    using Raise = HRESULT WINAPI(IRawElementProviderSimple*, int, int, BSTR, BSTR);
    ReturnProvider* return_provider = nullptr;
    HostProvider* host_provider = nullptr;
    Raise* raise = nullptr;
};

template <typename Function>
Function* function_of(HMODULE module, const char* name) {
    return module
               ? reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)))
               : nullptr;
}

const Automation& automation() {
    // Kept loaded for the life of the process: its functions are called until the end.
    static const Automation functions = [] {
        const HMODULE module =
            LoadLibraryExW(L"UIAutomationCore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return Automation{
            function_of<Automation::ReturnProvider>(module, "UiaReturnRawElementProvider"),
            function_of<Automation::HostProvider>(module, "UiaHostProviderFromHwnd"),
            function_of<Automation::Raise>(module, "UiaRaiseNotificationEvent")};
    }();
    return functions;
}

// A BSTR owned here.
class Bstr {
  public:
    explicit Bstr(const std::wstring& text)
        : m_raw(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { SysFreeString(m_raw); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return m_raw; }

  private:
    BSTR m_raw;
};

// The bar as an alert of Active Accessibility, its state the alert's level, or nothing of the
// kind once `urgency` is none.
void annotate(HWND window, std::optional<Urgency> urgency) {
    ComPtr<IAccPropServices> services;
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, reinterpret_cast<void**>(services.put())))) {
        return;
    }
    MSAAPROPID properties[] = {PROPID_ACC_ROLE, PROPID_ACC_STATE};
    if (!urgency) {
        services->ClearHwndProps(window, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, properties,
                                 2);
        return;
    }
    VARIANT role{};
    role.vt = VT_I4;
    role.lVal = ROLE_SYSTEM_ALERT;
    services->SetHwndProp(window, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_ROLE,
                          role);
    VARIANT state{};
    state.vt = VT_I4;
    state.lVal = *urgency == Urgency::urgent ? STATE_SYSTEM_ALERT_HIGH : STATE_SYSTEM_ALERT_MEDIUM;
    services->SetHwndProp(window, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_STATE,
                          state);
}

}  // namespace

RaiseNotification system_notifications() {
    Automation::Raise* raise = automation().raise;
    if (!raise) return {};
    return [raise](IRawElementProviderSimple* element, int kind, int processing, BSTR text,
                   BSTR activity) { return raise(element, kind, processing, text, activity); };
}

// What the element reads, shared with the Announcer: UI Automation may hold the element after the
// bar is gone.
struct Announcer::State {
    HWND window = nullptr;
    std::optional<Urgency> urgency;
};

class Announcer::Element final : public ComObject<IRawElementProviderSimple> {
  public:
    explicit Element(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* options) override {
        if (!options) return E_POINTER;
        *options = static_cast<ProviderOptions>(ProviderOptions_ServerSideProvider |
                                                ProviderOptions_UseComThreading);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID, IUnknown** pattern) override {
        if (!pattern) return E_POINTER;
        *pattern = nullptr;
        return S_OK;
    }
    // Everything else (its name, which is the bar's text, its place, its buttons) comes from the
    // window's own element.
    HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID property, VARIANT* value) override {
        if (!value) return E_POINTER;
        VariantInit(value);
        if (property == kLiveSettingProperty) {
            value->vt = VT_I4;
            value->lVal = !m_state->urgency                      ? kLiveOff
                          : *m_state->urgency == Urgency::urgent ? kLiveAssertive
                                                                 : kLivePolite;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    get_HostRawElementProvider(IRawElementProviderSimple** host) override {
        if (!host) return E_POINTER;
        *host = nullptr;
        Automation::HostProvider* host_provider = automation().host_provider;
        if (!m_state->window || !host_provider) return S_OK;
        return host_provider(m_state->window, host);
    }

  private:
    std::shared_ptr<State> m_state;
};

Announcer::Announcer(RaiseNotification raise)
    : m_raise(std::move(raise)), m_state(std::make_shared<State>()) {
    m_element = ComPtr<IRawElementProviderSimple>::adopt(make_com<Element>(m_state).detach());
}

Announcer::~Announcer() {
    m_state->window = nullptr;
}

void Announcer::attach(HWND window) {
    m_state->window = window;
}

void Announcer::detach() {
    if (!m_state->window) return;
    // UI Automation lets go of the element it was handed for the window.
    if (Automation::ReturnProvider* return_provider = automation().return_provider) {
        return_provider(m_state->window, 0, 0, nullptr);
    }
    m_state->window = nullptr;
}

std::optional<LRESULT> Announcer::answer(WPARAM wparam, LPARAM lparam) {
    Automation::ReturnProvider* return_provider = automation().return_provider;
    if (!m_state->window || !return_provider || !m_element ||
        static_cast<LONG>(lparam) != kAutomationRoot) {
        return std::nullopt;
    }
    return return_provider(m_state->window, wparam, lparam, m_element.get());
}

void Announcer::set_urgency(std::optional<Urgency> urgency) {
    if (urgency == m_state->urgency) return;
    m_state->urgency = urgency;
    if (m_state->window) annotate(m_state->window, urgency);
}

void Announcer::announce(const std::wstring& text, Urgency urgency) {
    if (!m_state->window || text.empty()) return;
    if (!m_raise || !m_element) {
        NotifyWinEvent(EVENT_SYSTEM_ALERT, m_state->window, OBJID_CLIENT, CHILDID_SELF);
        return;
    }
    const Bstr words(text);
    const Bstr activity(kNoticeActivity);
    m_raise(m_element.get(),
            urgency == Urgency::urgent ? kNotificationActionAborted : kNotificationActionCompleted,
            urgency == Urgency::urgent ? kProcessingImportantAll : kProcessingAll, words.get(),
            activity.get());
}

}  // namespace tansy::win32
