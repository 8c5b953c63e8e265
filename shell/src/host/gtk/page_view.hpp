// The main window's web view: its settings, data folders, page scheme, downloads and how it
// answers the page's requests for windows, closing and full screen.
#pragma once

#include "bridge.hpp"
#include "context.hpp"
#include "gobject.hpp"
#include "guard.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace tansy::gtk {

class PageView {
  public:
    // Makes the web view for `window` (not yet placed in it); `engine_on_cpu` keeps the engine
    // off the GPU. Throws SetupError when the web engine's data folders cannot be made.
    PageView(const ShellContext& context, GtkWindow* window, CallbackGuard& guard,
             bool engine_on_cpu);
    ~PageView();
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    // Null once the page has closed its window and the view is gone.
    WebKitWebView* view() const { return m_view; }
    void load_start_page();

  private:
    void serve(WebKitURISchemeRequest* request);
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void start_download(const std::string& uri, const std::string& name, int attempt);
    void retry_download(WebKitDownload* download, const GError* error);
    void place_download(WebKitDownload* download, const char* suggested_name);
    gboolean deliver_drop(const GValue* value, double x, double y);
    void close_view();

    const ShellContext& m_context;
    GtkWindow* m_window;
    CallbackGuard& m_guard;
    GObjectPtr<WebKitWebContext> m_web_context;
    GObjectPtr<WebKitNetworkSession> m_session;
    GObjectPtr<WebKitUserContentManager> m_scripts;
    std::unique_ptr<CommandBridge> m_bridge;
    WebKitWebView* m_view = nullptr;  // owned by the window; cleared when it is destroyed
    guint m_close_source = 0;
    // A view the page closed, out of its window but kept alive: WebKit may still answer calls
    // made to it, and those must not find it gone.
    GObjectPtr<WebKitWebView> m_closed_view;
    // The download name the page gave each blob address it is about to open.
    std::map<std::string, std::string, std::less<>> m_download_names;
};

// The engine's folders: data under the user's data folder, cache under the user's cache folder,
// each named after the application identifier.
struct EngineFolders {
    std::filesystem::path data;
    std::filesystem::path cache;
};
EngineFolders engine_folders(std::string_view identifier);

// The user's download folder, or the home folder when none is configured.
std::filesystem::path download_folder();

}  // namespace tansy::gtk
