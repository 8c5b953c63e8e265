// The main window's web view: its settings, data folders, page scheme, downloads and how it
// answers the page's requests for windows, closing and full screen.
#pragma once

#include "bridge.hpp"
#include "context.hpp"
#include "downloads.hpp"
#include "gobject.hpp"
#include "guard.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tansy::gtk {

// The files the page hands out together, and what the user is told about them.
struct SaveGroup {
    SaveReport report;
    gint64 started_us = 0;
    unsigned number = 0;
};

// A file of a save the page is handing over, open for writing.
struct SaveFile {
    SaveFile() = default;
    SaveFile(SaveFile&& other) noexcept
        : name(std::move(other.name)),
          path(std::move(other.path)),
          fd(std::exchange(other.fd, -1)),
          size(other.size),
          written(other.written),
          save(std::move(other.save)) {}
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;
    SaveFile& operator=(SaveFile&&) = delete;
    ~SaveFile();

    std::string name;
    std::filesystem::path path;
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t written = 0;
    std::shared_ptr<SaveGroup> save;
};

class PageView {
  public:
    // Makes the web view for `window` (not yet placed in it); `engine_on_cpu` keeps the engine
    // off the GPU. Throws SetupError when the web engine's data folders cannot be made.
    PageView(const ShellContext& context, GtkWindow* window, CallbackGuard& guard,
             bool engine_on_cpu);
    ~PageView();
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    // What goes into the window: the web view, with the bar that tells of failed saves over it.
    GtkWidget* widget() const { return GTK_WIDGET(m_overlay); }
    // Null once the page has closed its window and the view is gone.
    WebKitWebView* view() const { return m_view; }
    void load_start_page();

  private:
    void serve(WebKitURISchemeRequest* request);
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    using Save = SaveGroup;
    struct EngineDownload {
        PageView* page;
        std::shared_ptr<Save> save;
        std::string name;
        std::filesystem::path path;
    };
    void make_banner();
    std::shared_ptr<Save> current_save();
    // Shows what went wrong with `save`, when anything did; a new failure brings the bar into view.
    void tell(const Save& save, bool new_failure);
    void on_save_message(JSCValue* message, WebKitScriptMessageReply* reply);
    // The new file's number for the page, or 0 when it cannot be written (the user is told).
    unsigned begin_save(const std::string& suggested, std::uint64_t size);
    void fail_file(unsigned id, std::error_code error);
    void abandon_saves();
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
    GtkOverlay* m_overlay = nullptr;  // owned by the window once placed
    GtkRevealer* m_banner = nullptr;
    GtkLabel* m_banner_text = nullptr;
    GObjectPtr<GtkCssProvider> m_banner_style;
    unsigned m_banner_save = 0;    // the save the bar tells of
    std::shared_ptr<Save> m_save;  // the latest save
    unsigned m_saves_made = 0;
    std::map<unsigned, SaveFile> m_files;  // by the number the page knows them by
    unsigned m_files_made = 0;
};

// The engine's folders: data under the user's data folder, cache under the user's cache folder,
// each named after the application identifier.
struct EngineFolders {
    std::filesystem::path data;
    std::filesystem::path cache;
};
EngineFolders engine_folders(std::string_view identifier);

// Where downloads go: the user's download folder, then the home folder should that be missing
// and impossible to make.
std::vector<std::filesystem::path> download_folders();

}  // namespace tansy::gtk
