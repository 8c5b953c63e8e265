#include "bridge.hpp"

#include "bridge_scripts.hpp"
#include "environment_options.hpp"

#include <optional>
#include <string>
#include <utility>

namespace tansy::win32 {

using nlohmann::json;

namespace {

constexpr char kWebViewChannel[] = "window.chrome.webview";

// Deeper than any message the bridge's scripts send. Copying and writing out a value recurses
// once per level on the main thread's stack, which a document's message must not be able to
// exhaust.
constexpr int kDeepestMessage = 64;
// Longer than any message the bridge's scripts send, in UTF-16 code units; the text is copied
// and parsed on the main thread, which a document's message must not be able to hold up.
constexpr std::size_t kLargestMessage = std::size_t{1} << 20;

// `text` as JSON, with whatever lies deeper than kDeepestMessage left out and `too_deep` set. The
// parser itself keeps its levels on the heap.
json parse_message(const std::string& text, bool& too_deep) {
    return json::parse(
        text,
        [&too_deep](int depth, json::parse_event_t event, json&) {
            const bool opens = event == json::parse_event_t::object_start ||
                               event == json::parse_event_t::array_start;
            if (opens && depth >= kDeepestMessage) {
                too_deep = true;
                return false;
            }
            return true;
        },
        false);
}

}  // namespace

std::string Bridge::dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Bridge::Bridge(const ShellContext& context, MainWindow& window, const WebView& web_view)
    : m_context(context),
      m_window(window),
      m_web_view(web_view),
      m_dispatcher(context, *this),
      m_label(context.config.main_window().label) {}

std::vector<std::string> Bridge::scripts() const {
    return page_scripts({
        .channel = kWebViewChannel,
        .window_label = m_label,
        .webview_label = m_label,
        .paths = path_rules(),
    });
}

void Bridge::listen(FaultHolder& faults) {
    EventRegistrationToken token{};
    check_setup(m_web_view.view->add_WebMessageReceived(
                    guarded_handler<ICoreWebView2WebMessageReceivedEventHandler>(
                        faults,
                        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                            on_web_message(args);
                        })
                        .get(),
                    &token),
                "add_WebMessageReceived");
}

void Bridge::emit(const char* event, const json& payload) {
    m_dispatcher.emit_to(m_label, event, payload);
}

void Bridge::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // The sender first, named by the engine. Any document the view shows can post messages; one
    // that is not the program's own page (or that the engine cannot name) is not answered, and
    // nothing of what it sent is read.
    CoTaskString source;
    if (FAILED(args->get_Source(source.put()))) return;
    const std::string origin = origin_of(narrow(source.view()));
    if (origin != m_context.page_origin()) return;
    CoTaskString text;
    if (FAILED(args->TryGetWebMessageAsString(text.put()))) return;  // not one of ours
    // Far larger than any message the bridge's scripts send; nothing of it is read.
    if (text.view().size() > kLargestMessage) return;
    bool too_deep = false;
    const json message = parse_message(narrow(text.view()), too_deep);
    if (!message.is_object() || !message.contains("callback") || !message.contains("error") ||
        !message["callback"].is_number_integer() || !message["error"].is_number_integer()) {
        return;  // not a command message: nothing to answer
    }
    const std::int64_t callback = message["callback"].get<std::int64_t>();
    const std::int64_t error = message["error"].get<std::int64_t>();
    const json& name = message.contains("cmd") ? message["cmd"] : json();
    CommandCall call{
        .name = name.is_string() ? name.get<std::string>() : std::string(),
        .arguments = {},
        .window_label = m_label,
        .origin = origin,
    };
    // The grant next: a refused call's arguments are never looked at.
    if (std::optional<std::string> refused =
            refusal(m_context.grant, call, m_context.page_origin())) {
        answer_page(error, json(std::move(*refused)), false);
        return;
    }
    if (too_deep) {
        answer_page(error, json(call.name + ": the arguments are nested too deeply"), false);
        return;
    }
    call.arguments = dump(message.value("payload", json::object()));
    const CommandAnswer answer = m_dispatcher.dispatch(call);
    if (answer.ok) {
        answer_page(callback, answer.value, true);
    } else {
        answer_page(error, json(answer.error), false);
    }
}

void Bridge::answer_page(std::int64_t callback, const json& payload, bool own_origin_only) {
    if (!m_web_view.shown()) return;
    // A result goes only to a document still on the program's own origin; a refusal tells the
    // sender nothing it did not know.
    const std::string script =
        answer_script(dump({{"callback", callback}, {"payload", payload}}),
                      own_origin_only ? m_context.page_origin() : std::string_view{});
    check(m_web_view.view->ExecuteScript(widen(script).c_str(), nullptr), "ExecuteScript");
}

void Bridge::deliver(std::int64_t handler, const json& event) {
    answer_page(handler, event, true);
}

}  // namespace tansy::win32
