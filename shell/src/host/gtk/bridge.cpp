/*
 * Carries command calls from the page to the dispatcher and the answers back. A call on the reply
 * channel is dispatched with the view's own address as its origin and answered through WebKit's
 * reply object; a call on the plain channel is dispatched with an empty origin and answered by a
 * script run in the page. Events for listeners take that same script path, but in the relay's
 * world and bound to the program's origin. The constructor sets up scripts and channels before the
 * view exists, attach ties in the window and view, and the destructor cuts each tie that could
 * still reach the bridge.
 */
#include "bridge.hpp"

#include "bridge_scripts.hpp"
#include "gobject.hpp"

#include <memory>

namespace tansy::gtk {
namespace {

using nlohmann::json;

// WebKit's transport: the plain channel in the page's world (no reply), and the reply channel in a
// world of its own whose relay hands calls on and answers back.
constexpr const char* kPlainChannel = "tansy_post";
constexpr const char* kReplyChannel = "tansy_bridge";
constexpr const char* kRelayWorld = "tansy-bridge";

// Cancelling the event tells the sender in the page's world that the call was taken; text that
// does not parse stays uncancelled and so goes on to the plain channel. With callback 7 and error
// 8, a value resolves as {callback: 7, payload: value} and a refusal arrives as {callback: 8,
// payload: its text}.
constexpr std::string_view kRelay = R"js((() => {
  const channel = window.webkit.messageHandlers[@REPLY@];
  const answer = (callback, payload) => document.dispatchEvent(
    new CustomEvent(@ANSWER@, { detail: JSON.stringify({ callback, payload }) }));
  document.addEventListener(@CALL@, (event) => {
    if (typeof event.detail !== 'string') return;
    let message;
    try { message = JSON.parse(event.detail); } catch { return; }
    event.preventDefault();
    channel.postMessage(event.detail).then(
      (value) => answer(message.callback, JSON.parse(value)),
      (failure) => answer(message.error, String(failure && failure.message)));
  });
})();)js";

std::string relay_script() {
    std::string script(kRelay);
    for (const auto& [key, value] :
         {std::pair{std::string_view("@REPLY@"), script_string(kReplyChannel)},
          std::pair{std::string_view("@CALL@"), script_string(kCallEvent)},
          std::pair{std::string_view("@ANSWER@"), script_string(kAnswerEvent)}}) {
        // Replaces one occurrence only, so each key must stand exactly once in kRelay; a key that
        // is absent makes replace throw std::out_of_range.
        script.replace(script.find(key), key.size(), value);
    }
    return script;
}

using UserScriptPtr = std::unique_ptr<WebKitUserScript, FreeWith<webkit_user_script_unref>>;

// Every script is for top-level documents of the program's own origin (`allow`) alone: no other
// page, nor any frame, is given the bridge's objects or its channels' ends.
void add_script(WebKitUserContentManager* scripts, const std::string& source,
                const char* const* allow, const char* world = nullptr) {
    constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    constexpr auto when = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    const UserScriptPtr script(
        world
            ? webkit_user_script_new_for_world(source.c_str(), frames, when, world, allow, nullptr)
            : webkit_user_script_new(source.c_str(), frames, when, allow, nullptr));
    // The manager takes a reference of its own, so releasing ours at the end of the scope leaves
    // the script in place.
    webkit_user_content_manager_add_script(scripts, script.get());
}

// Nothing for a value that is not a string. Both callers then parse empty text, which yields no
// object and so counts as malformed.
std::optional<std::string> text_of(JSCValue* value) {
    if (!jsc_value_is_string(value)) return std::nullopt;
    const GCharPtr text(jsc_value_to_string(value));
    return std::string(text.get());
}

}  // namespace

std::string CommandBridge::dump(const json& value) {
    // Invalid UTF-8 becomes replacement characters; the default handler would throw on it instead.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

CommandBridge::CommandBridge(const ShellContext& context, CallbackGuard& guard,
                             WebKitUserContentManager* scripts)
    : m_context(context),
      m_guard(guard),
      m_scripts(scripts),
      m_dispatcher(context, *this),
      m_label(context.config.main_window().label) {
    const std::string channel =
        std::string("window.webkit.messageHandlers[") + script_string(kPlainChannel) + "]";
    const std::vector<std::string> page = page_scripts({.channel = channel,
                                                        .window_label = m_label,
                                                        .webview_label = m_label,
                                                        .paths = path_rules()});

    const std::string own_pages = std::string(context.page_origin()) + "/*";
    const char* const allow[] = {own_pages.c_str(), nullptr};
    add_script(m_scripts, page[0], allow);
    webkit_user_content_manager_register_script_message_handler(m_scripts, kPlainChannel, nullptr);
    connect(
        m_scripts, (std::string("script-message-received::") + kPlainChannel).c_str(),
        [](WebKitUserContentManager*, JSCValue* value, gpointer self) {
            auto* bridge = static_cast<CommandBridge*>(self);
            // The caller is GLib's C code, which a C++ exception must not unwind through, hence
            // the guard.
            bridge->m_guard.run([&] { bridge->on_plain_message(value); });
        },
        this);

    webkit_user_content_manager_register_script_message_handler_with_reply(m_scripts, kReplyChannel,
                                                                           kRelayWorld);
    connect(
        m_scripts, (std::string("script-message-with-reply-received::") + kReplyChannel).c_str(),
        [](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
           gpointer self) -> gboolean {
            auto* bridge = static_cast<CommandBridge*>(self);
            // TRUE claims the message for this handler; FALSE is the fallback for a call that does
            // not complete.
            return bridge->m_guard.run_or(FALSE, [&] {
                bridge->on_reply_message(value, reply);
                return TRUE;
            });
        },
        this);
    add_script(m_scripts, relay_script(), allow, kRelayWorld);

    // Scripts run in the order they are added, and later ones build on objects that earlier ones
    // define, so page_scripts' order is kept.
    for (std::size_t i = 1; i < page.size(); ++i) add_script(m_scripts, page[i], allow);
}

CommandBridge::~CommandBridge() {
    if (m_check_source) g_source_remove(m_check_source);
    // The bridge holds no reference to the manager, which therefore has to be alive still at this
    // point.
    g_signal_handlers_disconnect_by_data(m_scripts, this);
    if (m_settings) g_signal_handlers_disconnect_by_data(m_settings, this);
    unwatch_surface();
    if (m_view) {
        g_signal_handlers_disconnect_by_data(m_view, this);
        // Without this, GObject would later write null into the freed bridge when the view goes. A
        // view already gone has set m_view to null, which skips this block.
        g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    }
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    }
}

// To be called once: GObject is given the addresses of the two members and clears them when the
// objects die.
void CommandBridge::attach(GtkWindow* window, WebKitWebView* view) {
    m_window = window;
    m_view = view;
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));

    // Listeners belong to the document that registered them.
    connect(
        m_view, "load-changed",
        [](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
            auto* bridge = static_cast<CommandBridge*>(self);
            // From the commit on, the new document is the current one. Its callback numbers start
            // at 1 again, so a listener kept from the old document could hit an unrelated
            // callback.
            if (event == WEBKIT_LOAD_COMMITTED) {
                bridge->m_guard.run([bridge] { bridge->m_dispatcher.forget_listeners(); });
            }
        },
        this);

    watch_window();
}

void CommandBridge::on_plain_message(JSCValue* value) {
    const std::optional<std::string> text = text_of(value);
    // With exceptions off, bad text gives a discarded value, which fails the is_object test.
    const json message = json::parse(text.value_or(""), nullptr, false);
    if (!message.is_object() || !message.contains("error") ||
        !message["error"].is_number_integer()) {
        return;  // not a command message: nothing to answer
    }
    // The sender is unknown, so the call is refused before its arguments would be read; they
    // are not even looked at here.
    const json& name = message.contains("cmd") ? message["cmd"] : json();
    const CommandAnswer answer = m_dispatcher.dispatch({
        .name = name.is_string() ? name.get<std::string>() : std::string(),
        .arguments = "",
        .window_label = m_label,
        .origin = "",
    });
    // For callback 3 and error 4, a refusal goes to 4. Only "error" was checked above, so the
    // chosen number is checked again.
    const char* callback = answer.ok ? "callback" : "error";
    if (!message.contains(callback) || !message[callback].is_number_integer()) return;
    answer_page(message[callback].get<std::int64_t>(),
                answer.ok ? answer.value : json(answer.error), false);
}

void CommandBridge::on_reply_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    const json message = json::parse(text_of(value).value_or(""), nullptr, false);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "malformed command message");
        return;
    }
    // The origin comes from the view, not from the message, so the page cannot state its own.
    // Without a view or an address it is derived from empty text.
    const char* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    const CommandAnswer answer = m_dispatcher.dispatch({
        .name = message["cmd"].get<std::string>(),
        .arguments = dump(message.value("payload", json::object())),
        .window_label = m_label,
        .origin = origin_of(uri ? uri : ""),
    });
    if (!answer.ok) {
        webkit_script_message_reply_return_error_message(reply, answer.error.c_str());
        return;
    }
    // The value is made in the message's own context and holds JSON text, which the relay parses
    // before answering.
    const auto result = GObjectPtr<JSCValue>::adopt(
        jsc_value_new_string(jsc_value_get_context(value), dump(answer.value).c_str()));
    webkit_script_message_reply_return_value(reply, result.get());
}

// `checked_origin` does two things: the script tests the document's origin when it runs, since the
// page may have navigated meanwhile, and it runs in the relay's world, whose globals the page
// cannot alter. Answers are dropped once the view is gone.
void CommandBridge::answer_page(std::int64_t callback, const json& payload, bool checked_origin) {
    if (!m_view) return;
    const std::string script =
        answer_script(dump({{"callback", callback}, {"payload", payload}}),
                      checked_origin ? m_context.page_origin() : std::string_view{});
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1,
                                        checked_origin ? kRelayWorld : nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void CommandBridge::deliver(std::int64_t handler, const json& event) {
    // Event payloads go only to a document still on the program's own origin.
    answer_page(handler, event, true);
}

}  // namespace tansy::gtk
