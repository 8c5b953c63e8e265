// The command bridge's page scripts, shared by both hosts. Each host adds them to every document
// before the page's own script runs, and brings only its transport: the host-message channel that
// script 1 takes hold of, and, on Linux, the relay that carries calls with replies.
#pragma once

#include "platform.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tansy {

// The two script worlds (or, on a host with one world, the bridge and the host's own script) talk
// through events on `document` whose detail is JSON text: a call {cmd, callback, error, payload}
// going out, an answer {callback, payload} coming back.
inline constexpr std::string_view kCallEvent = "tansy:call";
inline constexpr std::string_view kAnswerEvent = "tansy:answer";

struct BridgeScriptOptions {
    // A script expression for the host-message channel object, whose postMessage(text) hands a
    // string to the host: window.webkit.messageHandlers.<name> or window.chrome.webview.
    std::string_view channel;
    std::string_view window_label;
    std::string_view webview_label;
    PathRules paths;
};

// The page world's scripts, in the order they must run:
// 1. `window.tansyChannel`, frozen, with send(text) on the plain channel;
// 2. the host flag `window.tansyHosted` and the bridge object `window.tansyBridge`;
// 3. the call sender: a listener that cancels the call event takes the call, else the plain
// channel;
// 4. the labels: tansyBridge.labels = {window, webview};
// 5. the bridge proper: call(command, args) -> Promise, registerReply(fn, once) -> number,
//    dropReply(number), fileAddress(path, scheme = 'asset'), removeListener(event, id);
// 6. tansyBridge.paths = {separator, delimiter}, and a press in an element marked with
//    `data-tansy-move-window` moves the window (twice: toggles maximize).
std::vector<std::string> page_scripts(const BridgeScriptOptions& options);

// Hands one answer {callback, payload} (JSON text) to the page world's bridge. `own_origin`, when
// given, makes the script do nothing unless the document is still on that origin.
std::string answer_script(std::string_view answer_json, std::string_view own_origin = {});

// A script literal for `text`: a JSON string, invalid UTF-8 replaced.
std::string script_string(std::string_view text);

}  // namespace tansy
