// The bridge's scripts, as the host adds them to every document before the page's own script.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tansy::gtk {

// The names the page's scripts and the host agree on.
inline constexpr const char* kPlainChannel = "tansy_post";    // page world, no reply
inline constexpr const char* kReplyChannel = "tansy_bridge";  // relay world, with reply
inline constexpr const char* kRelayWorld = "tansy-bridge";

struct ScriptLabels {
    std::string_view window;
    std::string_view webview;
};

// The page world's scripts, in the order they must run: the plain channel's frozen sender, the
// host flag and bridge object, the command sender, the labels, the bridge proper, and the
// components' scripts (path separators, drag regions).
std::vector<std::string> page_scripts(const ScriptLabels& labels);

// Runs in the relay world of the program's own top-level page only: carries the command sender's
// messages to the reply channel and the answers back.
std::string relay_script();

// Hands one answer {callback, payload} (JSON text) to the page world's bridge. `own_origin`, when
// given, makes the script do nothing unless the document is still on that origin.
std::string answer_script(std::string_view answer_json, std::string_view own_origin = {});

}  // namespace tansy::gtk
