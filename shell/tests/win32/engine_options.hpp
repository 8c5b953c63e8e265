// The engine's settings, profile and controller options as the double hands them to the host:
// each records what the host sets in the engine's log, and keeps what the engine later reads.
#pragma once

#include "com.hpp"
#include "engine_double.hpp"
#include "environment_options.hpp"
#include "webview2_stubs.hpp"

#include <cwchar>
#include <optional>
#include <string>

namespace tansy::win32::testing {

// Any value but zero counts as true, as with BOOL elsewhere: both 1 and 2 give "TRUE".
inline std::string flag(BOOL value) {
    return value ? "TRUE" : "FALSE";
}

class FakeSettingsImpl;

// Holds nothing of its own but the shared engine state, so a permission set through one profile
// object is there for every other object made over the same state.
class FakeProfileImpl final : public Fake<stubs::ICoreWebView2Profile4> {
  public:
    explicit FakeProfileImpl(std::shared_ptr<EngineState> state)
        : Fake({IID_ICoreWebView2Profile, IID_ICoreWebView2Profile2, IID_ICoreWebView2Profile3,
                IID_ICoreWebView2Profile4}),
          m_state(std::move(state)) {}
    // Kept in the profile, for this run and the next ones, and said done a moment later.
    HRESULT STDMETHODCALLTYPE SetPermissionState(
        COREWEBVIEW2_PERMISSION_KIND kind, LPCWSTR origin, COREWEBVIEW2_PERMISSION_STATE value,
        ICoreWebView2SetPermissionStateCompletedHandler* handler) override {
        // Refused before anything is logged or stored, so a bad call leaves no trace in the log.
        if (!origin || !handler) return E_INVALIDARG;
        m_state->log.push_back("SetPermissionState(" + std::to_string(kind) + ", " +
                               narrow(origin) + ", " + std::to_string(value) + ")");
        // Keyed by origin and kind together: a second call for the same pair replaces the value,
        // while another kind for the same origin gets an entry of its own. It is stored before the
        // handler is queued, so the handler already finds the new value.
        m_state->permissions[{origin, kind}] = value;
        auto done = ComPtr<ICoreWebView2SetPermissionStateCompletedHandler>::share(handler);
        // The handler runs from the queue and not inside this call, so the host must pump messages
        // to hear of it. The lambda's ComPtr keeps the handler alive until then, even if the host
        // lets go of it at once.
        m_state->queue.post([done] { done->Invoke(S_OK); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme) override {
        // Only DARK and LIGHT are told by name; every other value is logged as AUTO.
        m_state->log.push_back(std::string("put_PreferredColorScheme(") +
                               (scheme == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK    ? "DARK"
                                : scheme == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT ? "LIGHT"
                                                                                      : "AUTO") +
                               ")");
        return S_OK;
    }

  private:
    std::shared_ptr<EngineState> m_state;
};

// The log is the only place a setting goes: nothing is kept per setting, and the order of the log
// lines is the order in which the host made its calls.
class FakeSettingsImpl final : public Fake<stubs::ICoreWebView2Settings9> {
  public:
    explicit FakeSettingsImpl(std::shared_ptr<EngineState> state)
        : Fake({IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3,
                IID_ICoreWebView2Settings4, IID_ICoreWebView2Settings5, IID_ICoreWebView2Settings6,
                IID_ICoreWebView2Settings7, IID_ICoreWebView2Settings8,
                IID_ICoreWebView2Settings9}),
          m_state(std::move(state)) {}

// Defines one setter. The method's name is also turned into the log text, so
// put_IsScriptEnabled(FALSE) is logged as exactly that, and a test must spell the name as the
// interface does.
#define TANSY_RECORD_SETTING(Name)                                          \
    HRESULT STDMETHODCALLTYPE Name(BOOL value) override {                   \
        m_state->log.push_back(std::string(#Name "(") + flag(value) + ")"); \
        return S_OK;                                                        \
    }
    TANSY_RECORD_SETTING(put_IsScriptEnabled)
    TANSY_RECORD_SETTING(put_IsWebMessageEnabled)
    TANSY_RECORD_SETTING(put_AreDefaultScriptDialogsEnabled)
    TANSY_RECORD_SETTING(put_IsStatusBarEnabled)
    TANSY_RECORD_SETTING(put_AreDevToolsEnabled)
    TANSY_RECORD_SETTING(put_AreDefaultContextMenusEnabled)
    TANSY_RECORD_SETTING(put_AreHostObjectsAllowed)
    TANSY_RECORD_SETTING(put_IsZoomControlEnabled)
    TANSY_RECORD_SETTING(put_IsBuiltInErrorPageEnabled)
    TANSY_RECORD_SETTING(put_AreBrowserAcceleratorKeysEnabled)
    TANSY_RECORD_SETTING(put_IsPasswordAutosaveEnabled)
    TANSY_RECORD_SETTING(put_IsGeneralAutofillEnabled)
    TANSY_RECORD_SETTING(put_IsPinchZoomEnabled)
    TANSY_RECORD_SETTING(put_IsSwipeNavigationEnabled)
    TANSY_RECORD_SETTING(put_IsReputationCheckingRequired)
    TANSY_RECORD_SETTING(put_IsNonClientRegionSupportEnabled)
#undef TANSY_RECORD_SETTING

  private:
    std::shared_ptr<EngineState> m_state;
};

class FakeControllerOptions final : public Fake<stubs::ICoreWebView2ControllerOptions3> {
  public:
    FakeControllerOptions()
        : Fake({IID_ICoreWebView2ControllerOptions, IID_ICoreWebView2ControllerOptions2,
                IID_ICoreWebView2ControllerOptions3}) {}
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* value) override {
        *value = background;
        return S_OK;
    }
    // A refused colour leaves the earlier one in place. An alpha of 128, for example, returns
    // E_INVALIDARG and background stays as it was.
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
        // Only opaque or wholly transparent colours are taken.
        if (value.A != 0 && value.A != 255) return E_INVALIDARG;
        background = value;
        return S_OK;
    }
    COREWEBVIEW2_COLOR background{255, 255, 255, 255};  // the engine's white
};

// The colour the variable names, as the engine reads it: hexadecimal, "0x" allowed, alpha first;
// nothing when it is not set or not a number.
inline std::optional<COREWEBVIEW2_COLOR> colour_of(const std::wstring& variable) {
    // Checked first because wcstoul reads an empty string as 0 and stops at its end, which would
    // pass the check below and come out as a wholly transparent colour.
    if (variable.empty()) return std::nullopt;
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(variable.c_str(), &end, 16);
    // wcstoul stops at the first character it cannot use, so anything left over means the text is
    // not a number as a whole. For "zz" it stops at the start, and for "FF00FF00g" at the last
    // letter; both give nothing.
    if (!end || *end != L'\0') return std::nullopt;
    // The top byte is alpha, then red, green and blue. "0xFF1E2030" gives A 255, R 30, G 32, B 48.
    // Six digits leave the top byte at 0, so "1E2030" is wholly transparent. A number too large
    // for 32 bits is clamped by wcstoul to 0xFFFFFFFF, opaque white.
    return COREWEBVIEW2_COLOR{static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16),
                              static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
}

}  // namespace tansy::win32::testing
