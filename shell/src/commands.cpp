/*
 * Turns a named call from a page into an answer. dispatch first asks refusal whether the call's
 * window and origin may use the command, then looks the name up, checks its group, parses the
 * arguments and passes them to serve, which picks the handler by group. Malformed arguments travel
 * as exceptions from the argument readers back to dispatch, which turns them into failure answers.
 * Event listeners live in the registry between calls: the event commands change it, and both page
 * and host emits read it to decide whom the platform must notify.
 */
#include "commands.hpp"

#include "paths.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#ifndef TANSY_SHELL_VERSION
#error "the build passes the shell's version as TANSY_SHELL_VERSION"
#endif

namespace tansy {
namespace {

using nlohmann::json;

// Real commands of the built-in groups that the default sets leave out, so that a command outside
// the grant is something the page can actually name.
constexpr std::array<std::string_view, 6> kOutsideTheGrant = {
    "window.start_dragging", "window.set_title", "window.close",
    "window.minimize",       "window.set_size",  "webview.set_zoom",
};

// dispatch turns away a built-in group that is not listed here before its arguments are parsed. A
// group added here also needs its own branch in serve, since a name that matches no branch there
// is handled as a window command.
constexpr std::array<std::string_view, 5> kServedGroups = {"app", "event", "path", "webview",
                                                           "window"};

// A malformed argument: ends the call with a rejection, never the program.
class ArgumentError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Hands back a reference into `args`, so the result is good only while `args` lives. A key present
// with the value null counts as found; the typed readers below then refuse it for its type.
const json& required(const json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end()) throw ArgumentError(std::string("missing argument ") + key);
    return *found;
}

std::string string_arg(const json& args, const char* key) {
    const json& value = required(args, key);
    if (!value.is_string()) throw ArgumentError(std::string("argument ") + key + " must be text");
    return value.get<std::string>();
}

// Absent and null both mean "not given", but a value of another type still ends the call: a target
// of 5 is an error, not a missing target.
std::optional<std::string> optional_string_arg(const json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end() || found->is_null()) return std::nullopt;
    return string_arg(args, key);
}

std::vector<std::string> strings_arg(const json& args, const char* key) {
    const json& value = required(args, key);
    // The array test has to come first. Iterating a JSON scalar visits the scalar itself, so a
    // bare "a" would otherwise pass as a list of text. An empty list passes.
    const bool all_text =
        value.is_array() && std::ranges::all_of(value, [](const json& v) { return v.is_string(); });
    if (!all_text) throw ArgumentError(std::string("argument ") + key + " must be a list of text");
    return value.get<std::vector<std::string>>();
}

std::int64_t integer_arg(const json& args, const char* key) {
    const json& value = required(args, key);
    // Tests how the number was parsed, not its value: 3 is accepted, while 3.0 is stored as a
    // floating-point number and refused.
    if (!value.is_number_integer()) {
        throw ArgumentError(std::string("argument ") + key + " must be a whole number");
    }
    return value.get<std::int64_t>();
}

std::string event_arg(const json& args) {
    std::string name = string_arg(args, "event");
    if (!valid_event_name(name)) throw ArgumentError("invalid event name: " + name);
    return name;
}

json optional_text(std::optional<std::string_view> text) {
    return text ? json(std::string(*text)) : json(nullptr);
}

}  // namespace

// False means the command was not handled, and dispatch then answers that it was not found. By
// that point the call has already passed refusal.
bool handle_command(const CommandCall& /*call*/) {
    return false;
}

std::optional<BuiltinCommand> find_builtin_command(std::string_view name) {
    for (const CommandGroup& group : builtin_command_groups()) {
        if (std::ranges::find(group.commands, name) != group.commands.end()) {
            return BuiltinCommand{group.name, true};
        }
    }
    // Reached only for names in no built-in group's list. Finding them here makes refusal put them
    // to the grant like other built-in commands, rather than apply its looser rule for application
    // commands.
    if (std::ranges::find(kOutsideTheGrant, name) != kOutsideTheGrant.end()) {
        // The group is the part before the first dot: "window.set_title" gives "window". substr on
        // a view points into the caller's text, so that text must outlive the use of the group.
        return BuiltinCommand{name.substr(0, name.find('.')), false};
    }
    return std::nullopt;
}

bool is_served_group(std::string_view group) {
    return std::ranges::find(kServedGroups, group) != kServedGroups.end();
}

// Nothing returned means the call may go on; otherwise the text is the reason shown to the caller.
// A built-in command is judged by its own name, whereas an application command needs the page's
// own origin and at least one grant entry, for whatever command, whose window matches the label.
std::optional<std::string> refusal(const PageGrant& grant, const CommandCall& call,
                                   std::string_view own_origin) {
    // Without the emptiness test, a call of unverified origin (empty) would equal an unset own
    // origin and count as the page's own.
    const bool own = !own_origin.empty() && call.origin == own_origin;
    bool allowed = false;
    if (find_builtin_command(call.name)) {
        allowed = grant.allows(call.name, call.window_label, own);
    } else {
        // An application command is bound to the same windows and origin as the grant.
        allowed = own && std::ranges::any_of(grant.commands(), [&](const auto& command) {
                      return std::ranges::any_of(command.second, [&](const GrantEntry& entry) {
                          return entry.window.matches(call.window_label);
                      });
                  });
    }
    if (allowed) return std::nullopt;
    return call.name + " not allowed on window " + call.window_label + " from " +
           (call.origin.empty() ? std::string("an unverified origin") : "origin " + call.origin);
}

std::string origin_of(std::string_view url) {
    const std::size_t colon = url.find(':');
    // Refusing a colon at 0 keeps scheme[0] below valid, and requiring "//" guarantees that colon
    // + 3 is within the text.
    if (colon == 0 || colon == std::string_view::npos || url.substr(colon + 1, 2) != "//") {
        return "";
    }
    std::string scheme(url.substr(0, colon));
    // The first character must be a letter, the rest may also be digits, '+', '-' or '.'. The
    // casts matter because the <cctype> functions are undefined for negative char values.
    const bool scheme_ok =
        std::isalpha(static_cast<unsigned char>(scheme[0])) &&
        std::ranges::all_of(scheme, [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (!scheme_ok) return "";
    std::string_view authority = url.substr(colon + 3);
    // A backslash ends it too: parsers of http addresses read one as a slash, and no host of
    // other schemes may hold one, so what follows is never the host.
    authority = authority.substr(0, authority.find_first_of("/\\?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (authority.empty()) return "";
    std::string origin = scheme + "://" + std::string(authority);
    std::ranges::transform(origin, origin.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
}

// "tansy:call" passes; an empty name, "a b" and "a.b" do not.
bool valid_event_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
               c == '_';
    });
}

// Takes a new number for each call, so registering the same handler twice makes two listeners,
// each removed by its own number.
std::uint64_t EventRegistry::listen(std::string event, std::optional<std::string> target,
                                    std::int64_t handler) {
    const std::uint64_t id = m_next_id++;
    m_listeners.emplace(id, Listener{std::move(event), std::move(target), handler});
    return id;
}

std::optional<std::int64_t> EventRegistry::unlisten(std::string_view event, std::uint64_t id) {
    const auto found = m_listeners.find(id);
    // The number alone is not enough: a listener is removed only under the event it was registered
    // for, and a mismatch leaves it in place.
    if (found == m_listeners.end() || found->second.event != event) return std::nullopt;
    // Copied out before the erase, which destroys the listener. The page's removeListener uses the
    // returned number to drop the matching reply from its table.
    const std::int64_t handler = found->second.handler;
    m_listeners.erase(found);
    return handler;
}

// Builds the complete list before anything is sent, so sending does not iterate over the registry
// itself.
std::vector<EventRegistry::Delivery> EventRegistry::deliveries(
    std::string_view event, const std::optional<std::string>& target, const json& payload) const {
    std::vector<Delivery> result;
    for (const auto& [id, listener] : m_listeners) {
        if (listener.event != event) continue;
        // A listener is skipped only when both sides name a target and the two differ. An emit
        // without a target reaches every listener of the event, and a listener without one hears
        // emits to any target.
        if (target && listener.target && listener.target != target) continue;
        result.push_back(
            {listener.handler, json{{"event", listener.event}, {"id", id}, {"payload", payload}}});
    }
    return result;
}

// Permission is settled before anything else, so a refused caller gets the same text whether or
// not the command exists or its arguments are sound.
CommandAnswer CommandDispatcher::dispatch(const CommandCall& call) {
    if (auto text = refusal(m_context.grant, call, m_context.page_origin())) {
        return CommandAnswer::failure(std::move(*text));
    }
    const std::optional<BuiltinCommand> builtin = find_builtin_command(call.name);
    if (!builtin) {
        if (handle_command(call)) return CommandAnswer::success();
        return CommandAnswer::failure("Command " + call.name + " not found");
    }
    if (!is_served_group(builtin->group)) {
        return CommandAnswer::failure(call.name + " refused: this host does not provide the " +
                                      std::string(builtin->group) + " command group");
    }

    // Exceptions are off, so text that is not JSON yields a discarded value. That is neither null
    // nor an object and ends in the same failure as a list such as [1]. Empty text and null both
    // count as no arguments.
    json args =
        call.arguments.empty() ? json::object() : json::parse(call.arguments, nullptr, false);
    if (args.is_null()) args = json::object();
    if (!args.is_object()) {
        return CommandAnswer::failure(call.name + ": the arguments must be a JSON object");
    }
    // Only argument and JSON errors become answers here; an exception of another type passes
    // through to dispatch's caller.
    try {
        return serve(*builtin, call.name, args);
    } catch (const ArgumentError& error) {
        return CommandAnswer::failure(call.name + ": " + error.what());
    } catch (const json::exception& error) {
        return CommandAnswer::failure(call.name + ": " + error.what());
    }
}

// Relies on dispatch having let through served groups only: whatever is not app, event, path or
// webview is taken for a window command without a further test.
CommandAnswer CommandDispatcher::serve(const BuiltinCommand& command, std::string_view name,
                                       const json& args) {
    if (command.group == "app") return app(name, args);
    if (command.group == "event") return event(name, args);
    if (command.group == "path") return path(name, args);
    if (command.group == "webview") {
        // Nothing in the program turns the developer tools on, so there is nothing to toggle.
        if (name == "webview.toggle_devtools") {
            return CommandAnswer::failure(
                "webview.toggle_devtools refused: the developer tools are off in this program "
                "and cannot be opened");
        }
        return m_platform.webview_query(name, args);
    }
    // Other systems' values: this one only carries what the configuration holds.
    const WindowConfig& window = m_context.config.main_window();
    if (name == "window.activity_name") {
        return CommandAnswer::success(optional_text(window.activity_name));
    }
    if (name == "window.scene_identifier") {
        return CommandAnswer::success(optional_text(window.scene_identifier));
    }
    return m_platform.window_query(name, args);
}

CommandAnswer CommandDispatcher::app(std::string_view command, const json& args) {
    const Identity& identity = m_context.config.identity;
    if (command == "app.name") return CommandAnswer::success(std::string(identity.product_name));
    if (command == "app.version") return CommandAnswer::success(std::string(identity.version_text));
    if (command == "app.identifier") {
        return CommandAnswer::success(std::string(identity.identifier));
    }
    if (command == "app.shell_version") return CommandAnswer::success(TANSY_SHELL_VERSION);
    // The program is built from source and not installed by any package format.
    if (command == "app.package_type") return CommandAnswer::success(nullptr);
    // The program keeps exactly one window and never opens another.
    if (command == "app.supports_multiple_windows") return CommandAnswer::success(false);

    // Application-level events (a back button, for one) do not occur on this platform, so a
    // registered listener is kept but never called.
    const std::string event = event_arg(args);
    // Read before the listener table is touched, so a missing or malformed handler leaves no trace
    // there.
    const std::int64_t handler = integer_arg(args, "handler");
    std::vector<std::int64_t>& handlers = m_app_listeners[event];
    // Erasing first serves both commands: removal stops here, and registering 7 when the list
    // already holds 7 leaves a single 7, now at the end.
    std::erase(handlers, handler);
    if (command == "app.register_listener") handlers.push_back(handler);
    return CommandAnswer::success();
}

CommandAnswer CommandDispatcher::event(std::string_view command, const json& args) {
    std::string name = event_arg(args);
    if (command == "event.listen") {
        return CommandAnswer::success(m_events.listen(
            std::move(name), optional_string_arg(args, "target"), integer_arg(args, "handler")));
    }
    if (command == "event.unlisten") {
        const std::int64_t id = integer_arg(args, "eventId");
        // The sign test precedes the cast, which would turn -1 into 18446744073709551615. A number
        // that is not positive is answered with null, just like an unknown one.
        const std::optional<std::int64_t> handler =
            id > 0 ? m_events.unlisten(name, static_cast<std::uint64_t>(id)) : std::nullopt;
        return CommandAnswer::success(handler ? json(*handler) : json(nullptr));
    }
    const json payload = args.value("payload", json(nullptr));
    // Only event.emit_to carries a target, and there it is mandatory: a missing or null one is an
    // error rather than an emit to everyone.
    const std::optional<std::string> target =
        command == "event.emit_to" ? std::optional(string_arg(args, "target")) : std::nullopt;
    deliver(m_events.deliveries(name, target, payload));
    return CommandAnswer::success();
}

CommandAnswer CommandDispatcher::path(std::string_view command, const json& args) {
    if (command == "path.resolve_directory") {
        // The app_ names share their folder with the plain ones; the difference is made below,
        // where the program's identifier is appended, so "app_data" is a subfolder of "data".
        static const std::map<std::string_view, KnownFolder, std::less<>> folders = {
            {"home", KnownFolder::Home},         {"data", KnownFolder::Data},
            {"cache", KnownFolder::Cache},       {"config", KnownFolder::Config},
            {"download", KnownFolder::Download}, {"document", KnownFolder::Document},
            {"desktop", KnownFolder::Desktop},   {"picture", KnownFolder::Picture},
            {"music", KnownFolder::Music},       {"video", KnownFolder::Video},
            {"temp", KnownFolder::Temp},         {"runtime", KnownFolder::Runtime},
            {"app_data", KnownFolder::Data},     {"app_cache", KnownFolder::Cache},
            {"app_config", KnownFolder::Config},
        };
        const std::string directory = string_arg(args, "directory");
        const auto found = folders.find(directory);
        if (found == folders.end()) throw ArgumentError("unknown directory: " + directory);
        std::optional<std::string> folder = m_platform.folder(found->second);
        if (!folder) {
            return CommandAnswer::failure("path.resolve_directory: the " + directory +
                                          " folder is not defined on this system");
        }
        std::vector<std::string> parts = {std::move(*folder)};
        if (directory.starts_with("app_")) parts.emplace_back(m_context.config.identity.identifier);
        // A path inside the folder, never one that leads out of it.
        const std::string inside = optional_string_arg(args, "path").value_or("");
        const std::string normal = path_normalize(inside);
        // ".." needs its own test because the prefix includes the slash, and the slash is what
        // lets an ordinary name such as "..notes" through. The tests on `normal` catch climbs that
        // appear only once the path is normalized.
        if (path_is_absolute(inside) || normal == ".." || normal.starts_with("../")) {
            throw ArgumentError("path must stay inside the folder: " + inside);
        }
        parts.push_back(inside);
        return CommandAnswer::success(path_join(parts));
    }
    if (command == "path.resolve") {
        return CommandAnswer::success(
            path_resolve(m_platform.working_directory(), strings_arg(args, "paths")));
    }
    if (command == "path.join") {
        return CommandAnswer::success(path_join(strings_arg(args, "paths")));
    }

    // The commands from here on all take a single "path", read once for all of them; the last
    // return also serves any name not matched before it.
    const std::string path = string_arg(args, "path");
    if (command == "path.normalize") return CommandAnswer::success(path_normalize(path));
    if (command == "path.dirname") return CommandAnswer::success(path_dirname(path));
    if (command == "path.extname") return CommandAnswer::success(path_extname(path));
    if (command == "path.is_absolute") return CommandAnswer::success(path_is_absolute(path));
    return CommandAnswer::success(
        path_basename(path, optional_string_arg(args, "ext").value_or("")));  // path.basename
}

// The host's way to send an event. The label is always a target, so listeners bound to another
// label are passed over, while those registered without a target still receive it.
void CommandDispatcher::emit_to(std::string_view label, std::string_view event,
                                const json& payload) {
    deliver(m_events.deliveries(event, std::string(label), payload));
}

// Handler numbers come from the page's reply table, which counts from 1 again in every new
// document. A listener kept across a page change could therefore call an unrelated reply.
void CommandDispatcher::forget_listeners() {
    m_events.clear();
    m_app_listeners.clear();
}

void CommandDispatcher::deliver(const std::vector<EventRegistry::Delivery>& deliveries) {
    for (const EventRegistry::Delivery& delivery : deliveries) {
        m_platform.deliver(delivery.handler, delivery.event);
    }
}

}  // namespace tansy
