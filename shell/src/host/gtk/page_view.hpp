// The main window's web view: its settings and data folders, the page scheme, and the parts that
// answer its events, its downloads and the files dropped on it.
#pragma once

#include "bridge.hpp"
#include "context.hpp"
#include "drops.hpp"
#include "engine_downloads.hpp"
#include "gobject.hpp"
#include "guard.hpp"
#include "notice_bar.hpp"
#include "page_focus.hpp"
#include "saves.hpp"
#include "view_events.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace tansy::gtk {

class PageView {
  public:
    // Makes the web view for `window` (not yet placed in it); `engine_on_cpu` keeps the engine
    // off the GPU; `save_times` times the page's saves; `foreign_pages` whether the view may
    // leave the program's origin. Throws SetupError when the web engine's data folders cannot be
    // made.
    PageView(const ShellContext& context, GtkWindow* window, CallbackGuard& guard,
             bool engine_on_cpu, SaveTimes save_times, ForeignPages foreign_pages);
    ~PageView();
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    // What goes into the window: the web view, with the bar over it.
    GtkWidget* widget() const { return GTK_WIDGET(m_overlay); }
    // Null once the page has closed its window and the view is gone.
    WebKitWebView* view() const { return m_view; }
    void load_start_page();
    Saves& saves() { return *m_saves; }
    NoticeBar& notices() { return *m_notices; }

  private:
    const ShellContext& m_context;
    CallbackGuard& m_guard;
    GObjectPtr<WebKitWebContext> m_web_context;
    GObjectPtr<WebKitNetworkSession> m_session;
    GObjectPtr<WebKitUserContentManager> m_scripts;
    std::unique_ptr<CommandBridge> m_bridge;
    WebKitWebView* m_view = nullptr;  // owned by the window; cleared when it is destroyed
    GtkOverlay* m_overlay = nullptr;  // owned by the window once placed
    std::optional<NoticeBar> m_notices;
    std::optional<PageFocus> m_focus;
    std::optional<Saves> m_saves;
    std::optional<EngineDownloads> m_engine_downloads;
    std::optional<ViewEvents> m_events;
    std::optional<FileDrops> m_drops;
};

// The engine's folders: data under the user's data folder, cache under the user's cache folder,
// each named after the application identifier.
struct EngineFolders {
    std::filesystem::path data;
    std::filesystem::path cache;
};
EngineFolders engine_folders(std::string_view identifier);

}  // namespace tansy::gtk
