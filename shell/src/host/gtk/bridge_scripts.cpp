#include "bridge_scripts.hpp"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <utility>

namespace tansy::gtk {
namespace {

// The two worlds share the DOM but not their globals: they talk through events on `document`
// whose detail is JSON text.
constexpr std::string_view kCommandEvent = "tansy:command";
constexpr std::string_view kAnswerEvent = "tansy:answer";

std::string quoted(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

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

// 1: the plain host-message channel behind a frozen object. The handler is taken now, so that a
// page replacing window.webkit later does not redirect it.
constexpr std::string_view kPlainSender = R"js((() => {
  const channel = window.webkit.messageHandlers[@PLAIN@];
  Object.defineProperty(window, '__TANSY_POST__', {
    value: Object.freeze({ postMessage: (message) => channel.postMessage(String(message)) }),
  });
})();)js";

// 2: the host flag and the bridge object that scripts 3 to 6 fill in.
constexpr std::string_view kHostFlag =
    R"js(Object.defineProperty(window, '__TANSY_HOST__', { value: true });
Object.defineProperty(window, '__TANSY_INTERNALS__', { value: {} });)js";

// 3: the relay, when this document has one, takes the message by cancelling the event; otherwise
// the message goes to the plain channel, where the host answers it with a refusal.
constexpr std::string_view kCommandSender = R"js((() => {
  const internals = window.__TANSY_INTERNALS__;
  const plain = window.__TANSY_POST__;
  internals.postCommand = (message) => {
    const text = JSON.stringify(message);
    const event = new CustomEvent(@COMMAND@, { detail: text, cancelable: true });
    if (document.dispatchEvent(event)) plain.postMessage(text);
  };
})();)js";

// 4
constexpr std::string_view kLabels = R"js(window.__TANSY_INTERNALS__.metadata = {
  currentWindow: { label: @WINDOW@ },
  currentWebview: { windowLabel: @WINDOW@, label: @WEBVIEW@ },
};)js";

// 5: callbacks live in a private table, reachable only through their numbers.
constexpr std::string_view kBridge = R"js((() => {
  const internals = window.__TANSY_INTERNALS__;
  const callbacks = new Map();
  let next = 1;
  internals.transformCallback = (callback, once = false) => {
    const id = next++;
    callbacks.set(id, (payload) => {
      if (once) callbacks.delete(id);
      return callback && callback(payload);
    });
    return id;
  };
  internals.unregisterCallback = (id) => { callbacks.delete(id); };
  internals.invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    const callback = internals.transformCallback((value) => { callbacks.delete(error); resolve(value); }, true);
    const error = internals.transformCallback((text) => { callbacks.delete(callback); reject(text); }, true);
    try {
      internals.postCommand({ cmd, callback, error, payload: args });
    } catch (failure) {
      callbacks.delete(callback);
      callbacks.delete(error);
      throw failure;
    }
  });
  internals.convertFileSrc = (filePath, protocol = 'asset') =>
    `${protocol}://localhost/${encodeURIComponent(filePath)}`;
  internals.unregisterListener = (event, eventId) =>
    internals.invoke('event.unlisten', { event, eventId }).then((handler) => {
      if (typeof handler === 'number') callbacks.delete(handler);
    });
  document.addEventListener(@ANSWER@, (event) => {
    if (typeof event.detail !== 'string') return;
    let answer;
    try { answer = JSON.parse(event.detail); } catch { return; }
    const callback = callbacks.get(answer.callback);
    if (callback) callback(answer.payload);
  });
})();)js";

// 6: a press inside an element marked as a drag region moves the window (refused: not in the
// page grant) or, pressed twice, toggles maximize.
constexpr std::string_view kComponents = R"js((() => {
  const internals = window.__TANSY_INTERNALS__;
  internals.plugins = { path: { sep: '/', delimiter: ':' } };
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.closest('[data-tansy-drag-region]')) return;
    internals.invoke(event.detail === 2 ? 'window.toggle_maximize' : 'window.start_dragging');
  });
})();)js";

constexpr std::string_view kRelay = R"js((() => {
  const channel = window.webkit.messageHandlers[@REPLY@];
  const answer = (callback, payload) => document.dispatchEvent(
    new CustomEvent(@ANSWER@, { detail: JSON.stringify({ callback, payload }) }));
  document.addEventListener(@COMMAND@, (event) => {
    if (typeof event.detail !== 'string') return;
    let message;
    try { message = JSON.parse(event.detail); } catch { return; }
    event.preventDefault();
    channel.postMessage(event.detail).then(
      (value) => answer(message.callback, JSON.parse(value)),
      (failure) => answer(message.error, String(failure && failure.message)));
  });
})();)js";

}  // namespace

std::vector<std::string> page_scripts(const ScriptLabels& labels) {
    const std::initializer_list<std::pair<std::string_view, std::string>> values = {
        {"PLAIN", quoted(kPlainChannel)},    {"COMMAND", quoted(kCommandEvent)},
        {"ANSWER", quoted(kAnswerEvent)},    {"WINDOW", quoted(labels.window)},
        {"WEBVIEW", quoted(labels.webview)},
    };
    std::vector<std::string> scripts;
    for (const std::string_view script :
         {kPlainSender, kHostFlag, kCommandSender, kLabels, kBridge, kComponents}) {
        scripts.push_back(fill(script, values));
    }
    return scripts;
}

std::string relay_script() {
    return fill(kRelay, {{"REPLY", quoted(kReplyChannel)},
                         {"COMMAND", quoted(kCommandEvent)},
                         {"ANSWER", quoted(kAnswerEvent)}});
}

std::string answer_script(std::string_view answer_json, std::string_view own_origin) {
    std::string script = "document.dispatchEvent(new CustomEvent(" + quoted(kAnswerEvent) +
                         ", { detail: " + quoted(answer_json) + " }));";
    if (own_origin.empty()) return script;
    // location cannot be replaced by the page, so this holds whatever the page has done.
    return "if (location.protocol + '//' + location.host === " + quoted(own_origin) + ") " + script;
}

}  // namespace tansy::gtk
