// The compiled-in configuration. Everything the shell knows about itself is fixed at build time;
// no file, environment variable or option changes any of it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tansy {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;
    bool operator==(const SemVer&) const = default;
};

// Strict semantic version text; nothing when the text is not one.
std::optional<SemVer> parse_semver(std::string_view text);

// A window-label pattern: literal characters with "*" for any run and "?" for any one character.
class LabelPattern {
  public:
    static std::optional<LabelPattern> parse(std::string_view text);
    bool matches(std::string_view label) const;
    std::string_view text() const { return m_text; }
    bool operator==(const LabelPattern&) const = default;

  private:
    explicit LabelPattern(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
};

struct Identity {
    std::string_view product_name;
    std::string_view version_text;
    SemVer version;
    std::string_view identifier;  // reverse-domain; names the web engine's data folders
};

struct PackageInfo {
    std::string_view name;
    std::string_view version;
    std::vector<std::string_view> authors;
    std::string_view description;
    std::string_view internal_name;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
};

enum class ScrollBarStyle { EngineDefault };
enum class TitleBarStyle { Visible };
enum class MessagePattern { Direct };

struct WindowConfig {
    std::string_view label;
    std::string_view start_page;
    std::string_view title;
    bool made_at_startup;
    LogicalSize inner_size;
    std::optional<double> x, y;
    bool centred;
    std::optional<LogicalSize> min_size, max_size;
    bool keep_inside_work_area;
    bool resizable;
    bool maximizable;
    bool minimizable;
    bool closable;
    bool system_frame;
    bool shadow;
    bool transparent;
    bool fullscreen;
    bool maximized;
    bool visible;
    bool focus_when_made;
    bool focusable;
    bool always_on_top;
    bool always_on_bottom;
    bool on_all_workspaces;
    bool content_protected;
    bool skip_taskbar;
    std::optional<std::string_view> window_class_name;
    std::optional<std::string_view> parent;
    std::optional<std::string_view> theme;           // not set: follow the system
    std::optional<std::uint32_t> background_colour;  // not set
    std::vector<std::string_view> effects;           // none

    // The window's web view.
    bool native_file_drop;  // drops reach the page, not the shell
    bool zoom_hotkeys;
    std::optional<bool> developer_tools;  // not set: the host keeps them off
    bool private_browsing;
    bool browser_extensions;
    bool script;
    std::optional<std::string_view> user_agent;
    std::optional<std::string_view> extra_browser_arguments;
    std::optional<std::string_view> proxy;
    std::optional<std::string_view> data_folder;  // not set: the identifier-named folder
    bool secure_origin;                           // the plain http form of the origin
    bool general_autofill;
    ScrollBarStyle scroll_bar_style;
    std::optional<std::string_view> background_throttling;

    // Read only by other operating systems' hosts; carried so the record is complete.
    TitleBarStyle title_bar_style;
    bool hidden_title;
    std::optional<LogicalSize> traffic_light_position;
    bool first_click_activates;
    std::optional<std::string_view> tabbing_identifier;
    bool link_preview;
    bool input_accessory_view_disabled;
    std::optional<std::string_view> data_store_identifier;
    std::optional<std::string_view> activity_name;
    std::optional<std::string_view> scene_identifier;
};

struct SecurityConfig {
    std::optional<std::string_view> content_security_policy;
    std::optional<std::string_view> development_content_security_policy;
    bool keep_policy_unmodified;
    std::map<std::string, std::string> extra_response_headers;
    bool local_file_scheme;
    std::vector<std::string_view> local_file_scope;
    bool freeze_prototype;
    MessagePattern message_pattern;
    bool global_command_object;
    std::vector<std::string_view> listed_grants;
};

struct BuildInputs {
    std::string_view page_folder;  // relative to the shell's source folder
    std::optional<std::string_view> development_url;
    std::optional<std::string_view> before_development_command;
    std::optional<std::string_view> before_build_command;
    std::vector<std::string_view> packaging_icons;
    std::map<std::string, std::string> component_settings;
};

// The page origin in both hosts' forms, and the values only the Windows host reads.
struct OriginConfig {
    std::string_view page_protocol;   // one lower-case word
    std::string_view windows_origin;  // "http://" + protocol + ".localhost"
    std::string_view linux_origin;    // protocol + "://localhost"
    std::string_view windows_browser_arguments;
};

struct ShellConfig {
    Identity identity;
    std::vector<WindowConfig> windows;  // exactly one: the main window
    SecurityConfig security;
    BuildInputs build;
    OriginConfig origin;
    bool private_transparency_api;
    bool register_identifier_with_other_toolkit;

    const WindowConfig& main_window() const { return windows.front(); }
};

// One entry of the page's grant for one command.
struct GrantEntry {
    LabelPattern window;
    bool local_origin_only = true;
    std::vector<std::string> scope;  // no path or URL limits
};

// What the page may ask of the shell: the default command set of the built-in groups, bound to
// the main window and the program's own origin.
class PageGrant {
  public:
    explicit PageGrant(std::map<std::string, std::vector<GrantEntry>, std::less<>> commands)
        : m_commands(std::move(commands)) {}

    bool allows(std::string_view command, std::string_view window_label,
                bool from_own_origin) const;
    const std::map<std::string, std::vector<GrantEntry>, std::less<>>& commands() const {
        return m_commands;
    }

  private:
    std::map<std::string, std::vector<GrantEntry>, std::less<>> m_commands;
};

struct CommandGroup {
    std::string_view name;
    std::vector<std::string_view> commands;
};

// The shell's built-in command groups and their default command sets, in a fixed order.
const std::vector<CommandGroup>& builtin_command_groups();

// These throw std::runtime_error only if a fixed value fails to parse, which ends start-up.
ShellConfig make_shell_config();
PageGrant make_page_grant(const ShellConfig& config);
PackageInfo make_package_info();

}  // namespace tansy
