// The command bridge between the page and the shell: the host's scripts added at document start
// and the message channels that carry command calls to the core.
#pragma once

#include "commands.hpp"
#include "context.hpp"
#include "guard.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

namespace tansy::gtk {

// Calls reach the core through two channels, and every script of the bridge is injected only into
// top-level documents of the program's own origin. The reply channel lives in a script world of
// its own, which only its relay script reaches, so a call that arrives there comes from the
// program's page. The engine gives the plain channel's end to every frame of every document, and
// it cannot tell who sent a message; calls arriving there are answered, but as from an unverified
// origin, which the grant refuses.
class CommandBridge final : private CommandPlatform {
  public:
    // Adds the bridge's scripts and message handlers to `scripts`, which the web view is then
    // made with.
    CommandBridge(const ShellContext& context, CallbackGuard& guard,
                  WebKitUserContentManager* scripts);
    ~CommandBridge() override;
    CommandBridge(const CommandBridge&) = delete;
    CommandBridge& operator=(const CommandBridge&) = delete;

    // Called once the web view exists and sits in its window.
    void attach(GtkWindow* window, WebKitWebView* view);

  private:
    void on_plain_message(JSCValue* value);
    void on_reply_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void answer_page(std::int64_t callback, const nlohmann::json& payload, bool checked_origin);

    static std::string dump(const nlohmann::json& value);
    // GTK's light or dark theme, as the page's "window.theme" names it.
    static std::string theme_of(GtkSettings* settings);

    // bridge_events.cpp: window changes that GTK reports, sent to the page's listeners.
    void watch_window();
    void watch_surface();
    void unwatch_surface();
    void schedule_check();
    void check_size_and_scale();
    void emit(const char* event, const nlohmann::json& payload);

    // CommandPlatform, in bridge_queries.cpp
    std::optional<std::string> folder(KnownFolder folder) override;
    std::string working_directory() override;
    CommandAnswer window_query(std::string_view command, const nlohmann::json& args) override;
    CommandAnswer webview_query(std::string_view command, const nlohmann::json& args) override;
    void deliver(std::int64_t handler, const nlohmann::json& event) override;

    const ShellContext& m_context;
    CallbackGuard& m_guard;
    WebKitUserContentManager* m_scripts;
    CommandDispatcher m_dispatcher;
    const std::string m_label;
    GtkWindow* m_window = nullptr;    // weak: closing destroys it
    WebKitWebView* m_view = nullptr;  // weak: the page may close it
    GdkSurface* m_surface = nullptr;  // while the window is realized
    GtkSettings* m_settings = nullptr;
    guint m_check_source = 0;
    int m_width = 0, m_height = 0, m_scale = 0;
    std::string m_theme;
};

}  // namespace tansy::gtk
