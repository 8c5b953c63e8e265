// The engine's web view as the double hands it to the host: it records what the host asks of it
// in the engine's log, keeps every handler the host adds for an event, runs scripts as a page
// that may stop answering does, and refuses every call once its engine is gone.
#pragma once

#include "engine_double.hpp"
#include "engine_options.hpp"
#include "environment_options.hpp"

#include <cstdio>
#include <memory>
#include <string>

namespace tansy::win32::testing {

// The engine's side of the view is split in two: what the host does goes into the shared
// EngineState, while the handlers it adds stay on this object in the public on_ lists, from which
// an event can be raised. The methods do no browsing, so whatever should follow a call has to be
// raised from outside.
class FakeWebView final : public Fake<stubs::ICoreWebView2_22> {
  public:
    // Each ICoreWebView2_N interface extends the one before it, so this one object can stand
    // behind all of the listed ids.
    explicit FakeWebView(std::shared_ptr<EngineState> state)
        : Fake({IID_ICoreWebView2,    IID_ICoreWebView2_2,  IID_ICoreWebView2_3,
                IID_ICoreWebView2_4,  IID_ICoreWebView2_5,  IID_ICoreWebView2_6,
                IID_ICoreWebView2_7,  IID_ICoreWebView2_8,  IID_ICoreWebView2_9,
                IID_ICoreWebView2_10, IID_ICoreWebView2_11, IID_ICoreWebView2_12,
                IID_ICoreWebView2_13, IID_ICoreWebView2_14, IID_ICoreWebView2_15,
                IID_ICoreWebView2_16, IID_ICoreWebView2_17, IID_ICoreWebView2_18,
                IID_ICoreWebView2_19, IID_ICoreWebView2_20, IID_ICoreWebView2_21,
                IID_ICoreWebView2_22}),
          m_state(std::move(state)) {}
    // A newer view may already have taken the place of this one in the state, and its pointer must
    // then stay. Only a pointer to this view would dangle.
    ~FakeWebView() override {
        if (m_state->view == this) m_state->view = nullptr;
    }

    // Each call makes a new object and gives its reference up to the caller, who has to release
    // it. All such objects share the one state.
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        m_state->log.push_back("get_Settings");
        *settings = make_com<FakeSettingsImpl>(m_state).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** profile) override {
        m_state->log.push_back("get_Profile");
        *profile = make_com<FakeProfileImpl>(m_state).detach();
        return S_OK;
    }
    // Nothing but the log entry comes of this: no navigation event is raised from here.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        m_state->log.push_back("Navigate(" + narrow(uri) + ")");
        return S_OK;
    }
    // The completion handler is never invoked, so host code that waited for it would wait for
    // ever. The log gets the bare name of the call, and the text goes to the list of scripts.
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override {
        m_state->log.push_back("AddScriptToExecuteOnDocumentCreated");
        m_state->scripts.emplace_back(script);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        // This comes before anything is recorded, so a refused script is missing from
        // executed_scripts and its handler is never called.
        if (dead) return kEngineGone;
        m_state->executed_scripts.emplace_back(script);
        // The handler is optional: without one the script is still recorded and the call succeeds.
        if (!handler) return S_OK;
        // The answer may come long after this call has returned, so the handler is held by a
        // ComPtr until then.
        auto done = ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler);
        // A page that runs no script reports nothing back until it runs scripts again.
        if (!m_state->page_answers) {
            m_state->waiting_scripts.push_back(std::move(done));
        } else {
            // The answer goes through the queue instead of being given inside this call. Results
            // are JSON text, so the page's answer here is the number zero.
            m_state->queue.post([done] { done->Invoke(S_OK, L"0"); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        // A refused reload leaves no entry, so counting "Reload" in the log counts the accepted
        // ones.
        if (dead) return kEngineGone;
        m_state->log.push_back("Reload");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        // The context is logged as its number: a filter for * with context 0 reads
        // "AddWebResourceRequestedFilter(*, 0)".
        m_state->log.push_back("AddWebResourceRequestedFilter(" + narrow(uri) + ", " +
                               std::to_string(context) + ")");
        m_state->resource_filters.emplace_back(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
        // Sixteen characters are enough: a 32-bit value takes at most "0x", eight digits and the
        // terminator, eleven in all.
        char hex_kinds[16];
        std::snprintf(hex_kinds, sizeof hex_kinds, "0x%X", static_cast<unsigned>(kinds));
        m_state->log.push_back("AddWebResourceRequestedFilterWithRequestSourceKinds(" +
                               narrow(uri) + ", " + std::to_string(context) + ", " + hex_kinds +
                               ")");
        // Both ways of adding a filter end in the same list, which keeps the address but neither
        // the context nor the kinds.
        m_state->resource_filters.emplace_back(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) override {
        *contains = m_state->contains_full_screen ? TRUE : FALSE;
        return S_OK;
    }

// One use makes both the add_ method and the list it fills. For ContentLoading these are
// add_ContentLoading, logged under that name, and on_ContentLoading.
#define TANSY_RECORD_EVENT(Event, Handler)                                                 \
    HRESULT STDMETHODCALLTYPE add_##Event(Handler* handler, EventRegistrationToken* token) \
        override {                                                                         \
        m_state->log.push_back("add_" #Event);                                             \
        on_##Event.add(handler, token);                                                    \
        return S_OK;                                                                       \
    }                                                                                      \
    Handlers<Handler> on_##Event;
    // The handler type is given separately because it does not always follow from the event's
    // name: FrameNavigationStarting takes the handler of NavigationStarting.
    TANSY_RECORD_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
    TANSY_RECORD_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
    TANSY_RECORD_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
    TANSY_RECORD_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
    TANSY_RECORD_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
    TANSY_RECORD_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
    TANSY_RECORD_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
    TANSY_RECORD_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
    TANSY_RECORD_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
    TANSY_RECORD_EVENT(ContainsFullScreenElementChanged,
                       ICoreWebView2ContainsFullScreenElementChangedEventHandler)
    TANSY_RECORD_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
    TANSY_RECORD_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
#undef TANSY_RECORD_EVENT

    bool dead = false;

  private:
    std::shared_ptr<EngineState> m_state;
};

}  // namespace tansy::win32::testing
