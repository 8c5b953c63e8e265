#include "bridge_scripts.hpp"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <utility>

namespace tansy {
namespace {

// Puts each value (already a script literal) in place of its "@NAME@".
std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string>> values) {
    std::string result(text);
    for (const auto& [name, value] : values) {
        const std::string key = "@" + std::string(name) + "@";
        for (std::size_t at = result.find(key); at != std::string::npos;
             at = result.find(key, at + value.size())) {
            result.replace(at, key.size(), value);
        }
    }
    return result;
}

// 1: the plain host-message channel behind a frozen object. The channel is taken now, so that a
// page replacing the engine's objects later does not redirect it.
constexpr std::string_view kChannel = R"js((() => {
  const channel = @CHANNEL@;
  Object.defineProperty(window, 'tansyChannel', {
    value: Object.freeze({ send: (message) => channel.postMessage(String(message)) }),
  });
})();)js";

// 2: the host flag and the bridge object that scripts 3 to 6 fill in.
constexpr std::string_view kHostFlag =
    R"js(Object.defineProperty(window, 'tansyHosted', { value: true });
Object.defineProperty(window, 'tansyBridge', { value: {} });)js";

// 3: a relay, where the document has one, takes the call by cancelling the event; otherwise the
// call goes to the plain channel.
constexpr std::string_view kCallSender = R"js((() => {
  const bridge = window.tansyBridge;
  const plain = window.tansyChannel;
  bridge.sendCall = (message) => {
    const text = JSON.stringify(message);
    const event = new CustomEvent(@CALL@, { detail: text, cancelable: true });
    if (document.dispatchEvent(event)) plain.send(text);
  };
})();)js";

// 4
constexpr std::string_view kLabels =
    R"js(window.tansyBridge.labels = { window: @WINDOW@, webview: @WEBVIEW@ };)js";

// 5: replies live in a private table, reachable only through their numbers.
constexpr std::string_view kBridge = R"js((() => {
  const bridge = window.tansyBridge;
  const replies = new Map();
  let next = 1;
  bridge.registerReply = (reply, once = false) => {
    const id = next++;
    replies.set(id, (payload) => {
      if (once) replies.delete(id);
      return reply && reply(payload);
    });
    return id;
  };
  bridge.dropReply = (id) => { replies.delete(id); };
  bridge.call = (command, args = {}) => new Promise((resolve, reject) => {
    const callback = bridge.registerReply((value) => { replies.delete(error); resolve(value); }, true);
    const error = bridge.registerReply((text) => { replies.delete(callback); reject(text); }, true);
    try {
      bridge.sendCall({ cmd: command, callback, error, payload: args });
    } catch (failure) {
      replies.delete(callback);
      replies.delete(error);
      throw failure;
    }
  });
  bridge.fileAddress = (filePath, scheme = 'asset') =>
    `${scheme}://localhost/${encodeURIComponent(filePath)}`;
  bridge.removeListener = (event, eventId) =>
    bridge.call('event.unlisten', { event, eventId }).then((handler) => {
      if (typeof handler === 'number') replies.delete(handler);
    });
  document.addEventListener(@ANSWER@, (event) => {
    if (typeof event.detail !== 'string') return;
    let answer;
    try { answer = JSON.parse(event.detail); } catch { return; }
    const reply = replies.get(answer.callback);
    if (reply) reply(answer.payload);
  });
})();)js";

// 6: a press inside an element marked to move the window moves it (refused: not in the page
// grant) or, pressed twice, toggles maximize.
constexpr std::string_view kComponents = R"js((() => {
  const bridge = window.tansyBridge;
  bridge.paths = { separator: @SEPARATOR@, delimiter: @DELIMITER@ };
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.closest('[data-tansy-move-window]')) return;
    bridge.call(event.detail === 2 ? 'window.toggle_maximize' : 'window.start_dragging');
  });
})();)js";

}  // namespace

std::string script_string(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> page_scripts(const BridgeScriptOptions& options) {
    const std::initializer_list<std::pair<std::string_view, std::string>> values = {
        {"CHANNEL", std::string(options.channel)},
        {"CALL", script_string(kCallEvent)},
        {"ANSWER", script_string(kAnswerEvent)},
        {"WINDOW", script_string(options.window_label)},
        {"WEBVIEW", script_string(options.webview_label)},
        {"SEPARATOR", script_string(options.paths.separator)},
        {"DELIMITER", script_string(options.paths.delimiter)},
    };
    std::vector<std::string> scripts;
    for (const std::string_view script :
         {kChannel, kHostFlag, kCallSender, kLabels, kBridge, kComponents}) {
        scripts.push_back(fill(script, values));
    }
    return scripts;
}

std::string answer_script(std::string_view answer_json, std::string_view own_origin) {
    std::string script = "document.dispatchEvent(new CustomEvent(" + script_string(kAnswerEvent) +
                         ", { detail: " + script_string(answer_json) + " }));";
    if (own_origin.empty()) return script;
    // location cannot be replaced by the page, so this holds whatever the page has done.
    return "if (location.protocol + '//' + location.host === " + script_string(own_origin) + ") " +
           script;
}

}  // namespace tansy
