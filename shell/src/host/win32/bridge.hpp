// The command bridge's WebView2 transport: the page's command messages arrive through the engine's
// web-message channel and are answered by running the answer script in the page; the window's
// own changes reach the page's listeners the same way.
#pragma once

#include "commands.hpp"
#include "context.hpp"
#include "faults.hpp"
#include "main_window.hpp"
#include "web_view.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tansy::win32 {

nlohmann::json position_json(long x, long y);
nlohmann::json size_json(long width, long height);

class Bridge final : private CommandPlatform {
  public:
    Bridge(const ShellContext& context, MainWindow& window, const WebView& web_view);

    // The page scripts in the bridge's order. The first must be added before `listen`, the others
    // after it.
    std::vector<std::string> scripts() const;
    // Takes the current view's command messages.
    void listen(FaultHolder& faults);

    // One of the window's own changes, for the page's listeners.
    void emit(const char* event, const nlohmann::json& payload);
    // A new document has none of the old one's listeners.
    void forget_listeners() { m_dispatcher.forget_listeners(); }

  private:
    static std::string dump(const nlohmann::json& value);
    void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    void answer_page(std::int64_t callback, const nlohmann::json& payload, bool own_origin_only);

    // CommandPlatform, in bridge_queries.cpp
    std::optional<std::string> folder(KnownFolder folder) override;
    std::string working_directory() override;
    CommandAnswer window_query(std::string_view command, const nlohmann::json& args) override;
    CommandAnswer webview_query(std::string_view command, const nlohmann::json& args) override;
    void deliver(std::int64_t handler, const nlohmann::json& event) override;

    const ShellContext& m_context;
    MainWindow& m_window;
    const WebView& m_web_view;
    CommandDispatcher m_dispatcher;
    const std::string m_label;
};

}  // namespace tansy::win32
