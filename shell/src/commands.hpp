// The command path from the page to the shell: the application's own command table (empty), the
// permission check of the page grant, and the built-in command groups.
#pragma once

#include "context.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tansy {

struct CommandCall {
    std::string name;
    std::string arguments;  // JSON text
    std::string window_label;
    std::string origin;  // empty when the sender's origin cannot be established
};

// Answers every application command with false: not handled. The caller turns that into the
// page's rejection "Command <name> not found".
bool handle_command(const CommandCall& call);

// What the page's call resolves with (`value`), or the text it is rejected with.
struct CommandAnswer {
    bool ok = false;
    nlohmann::json value;
    std::string error;

    static CommandAnswer success(nlohmann::json value = nullptr) {
        return {true, std::move(value), {}};
    }
    static CommandAnswer failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

// A command of the built-in groups: its group, and whether the page grant lists it by default.
struct BuiltinCommand {
    std::string_view group;
    bool in_default_set;
};

// The built-in groups' commands that this shell knows: the default sets of the page grant plus a
// few commands of the same groups that the grant leaves out. Any other name is an application
// command.
std::optional<BuiltinCommand> find_builtin_command(std::string_view name);

// Whether the host answers the group's commands; the others are refused rather than faked.
bool is_served_group(std::string_view group);

// The refusal of a call, or nothing when the grant allows it. The window label must be one the
// grant names and the call must come from `own_origin`; a built-in command must also be in the
// grant itself.
std::optional<std::string> refusal(const PageGrant& grant, const CommandCall& call,
                                   std::string_view own_origin);

// "scheme://host[:port]" of an absolute URL, lower-cased scheme and host, the host ending at the
// first slash, backslash, question mark or hash; "" when it has none.
std::string origin_of(std::string_view url);

enum class KnownFolder {
    Home,
    Data,
    Cache,
    Config,
    Download,
    Document,
    Desktop,
    Picture,
    Music,
    Video,
    Temp,
    Runtime,
};

// The facts only the platform host knows. Queries answer for the window labelled `label`.
class CommandPlatform {
  public:
    virtual ~CommandPlatform() = default;
    // Nothing when the system defines no such folder for the user.
    virtual std::optional<std::string> folder(KnownFolder folder) = 0;
    virtual std::string working_directory() = 0;
    virtual CommandAnswer window_query(std::string_view command, const nlohmann::json& args) = 0;
    virtual CommandAnswer webview_query(std::string_view command, const nlohmann::json& args) = 0;
    // Calls the page's callback `handler` with `event`.
    virtual void deliver(std::int64_t handler, const nlohmann::json& event) = 0;
};

// Event names: letters, digits, "-", "/", ":" and "_", at least one.
bool valid_event_name(std::string_view name);

// The page's event listeners. A listener with a target hears only events sent to that label or to
// everyone; one without a target hears every event of its name.
class EventRegistry {
  public:
    struct Delivery {
        std::int64_t handler;
        nlohmann::json event;  // {event, id, payload}
        bool operator==(const Delivery&) const = default;
    };

    std::uint64_t listen(std::string event, std::optional<std::string> target,
                         std::int64_t handler);
    // The removed listener's handler; nothing when there was no such listener.
    std::optional<std::int64_t> unlisten(std::string_view event, std::uint64_t id);
    // `target`: nothing to reach every listener of `event`, else one label.
    std::vector<Delivery> deliveries(std::string_view event,
                                     const std::optional<std::string>& target,
                                     const nlohmann::json& payload) const;
    void clear() { m_listeners.clear(); }

  private:
    struct Listener {
        std::string event;
        std::optional<std::string> target;
        std::int64_t handler;
    };
    std::map<std::uint64_t, Listener> m_listeners;
    std::uint64_t m_next_id = 1;
};

// Checks and routes the page's calls. One per web view; lives on the main thread.
class CommandDispatcher {
  public:
    CommandDispatcher(const ShellContext& context, CommandPlatform& platform)
        : m_context(context), m_platform(platform) {}

    CommandAnswer dispatch(const CommandCall& call);
    // Sends one of the window's own changes to the page's listeners of `event`.
    void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);
    // A new document has no listeners yet: the old page's handlers are gone with it.
    void forget_listeners();

  private:
    CommandAnswer serve(const BuiltinCommand& command, std::string_view name,
                        const nlohmann::json& args);
    CommandAnswer app(std::string_view command, const nlohmann::json& args);
    CommandAnswer event(std::string_view command, const nlohmann::json& args);
    CommandAnswer path(std::string_view command, const nlohmann::json& args);
    void deliver(const std::vector<EventRegistry::Delivery>& deliveries);

    const ShellContext& m_context;
    CommandPlatform& m_platform;
    EventRegistry m_events;
    std::map<std::string, std::vector<std::int64_t>, std::less<>> m_app_listeners;
};

}  // namespace tansy
