/*
 * Builds the shell's fixed configuration and the page grant from compiled-in values. The version
 * text is parsed while the configuration is made, and the main window's label is then read back
 * from that configuration as the pattern for the grant, so the configuration has to exist first.
 * One static command table feeds both the grant and the lookup that tells built-in commands from
 * application ones. The parsers return nothing on bad input, and the two builders turn that into a
 * runtime_error.
 */
#include "config.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace tansy {
namespace {

// The build's one source of the name and version, also used for the Windows version record and
// the package names.
constexpr std::string_view kProductName = TANSY_PRODUCT_NAME;
// Must satisfy parse_semver: a text such as "1.4" makes make_shell_config throw.
constexpr std::string_view kVersion = TANSY_VERSION;
// make_page_grant reads this label as a pattern, so it may hold only the characters
// LabelPattern::parse accepts, and a "*" or "?" in it would widen the grant to other labels.
constexpr std::string_view kMainLabel = "main";

// Shared by the version and label checks. Comparing ranges directly keeps the result independent
// of the C locale.
bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        // Clamping npos to the size lets the last part go through the same check as the others. In
        // "a." the second part starts at the size, comes out empty and is refused.
        const std::size_t end = std::min(text.find('.', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) return false;
        if (end == text.size()) return true;
        start = end + 1;
    }
}

// Takes plain decimal digits without a leading zero: "0" passes, "01" does not. A sign, trailing
// text as in "12x" and a value too large for 64 bits are refused as well.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "?" stands for exactly one character and "*" for any run, even an empty one. The loop walks both
// texts once and, on a mismatch, goes back only to the latest star, since that star can take up
// whatever an earlier one might have. No recursion is needed.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            // The star first stands for nothing; resume marks where the text after it is tried.
            resume = t;
        } else if (star != std::string_view::npos) {
            // Lets the star swallow one more character and tries again. With "a*bc" on "abbc", the
            // first try after the star matches "b" and fails on the second "b"; resume moves from
            // 1 to 2, and "bc" then matches to the end.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up, so anything but stars left in the pattern is a mismatch: "main?" does
    // not match "main".
    return p == pattern.size();
}

}  // namespace

// The build part is cut off first because it may itself contain "-", and the first dash then
// starts the pre-release, which may hold more dashes. "1.2.3-rc.1+5-a" gives build "5-a",
// pre-release "rc.1" and the numbers 1, 2 and 3. A second "+" stays in the build part and is
// refused there.
std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(version.build)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        if (!valid_identifiers(version.pre_release)) return std::nullopt;
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = i < 2 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        const auto number = parse_number(text.substr(0, dot));
        if (!number) return std::nullopt;
        *parts[i] = *number;
        text = i < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    return version;
}

// Characters are checked here once, so matching has no failure case of its own. A dot or a space
// makes the whole pattern invalid.
std::optional<LabelPattern> LabelPattern::parse(std::string_view text) {
    const bool valid = !text.empty() && std::ranges::all_of(text, [](char c) {
        return is_identifier_char(c) || c == '_' || c == '/' || c == ':' || c == '*' || c == '?';
    });
    if (!valid) return std::nullopt;
    return LabelPattern(std::string(text));
}

bool LabelPattern::matches(std::string_view label) const {
    return glob_match(m_text, label);
}

// A single entry has to satisfy both conditions; a window match in one entry and an origin
// exemption in another do not add up. A command without entries is refused. The entry's scope
// plays no part in this answer.
bool PageGrant::allows(std::string_view command, std::string_view window_label,
                       bool from_own_origin) const {
    const auto found = m_commands.find(command);
    if (found == m_commands.end()) return false;
    return std::ranges::any_of(found->second, [&](const GrantEntry& entry) {
        return entry.window.matches(window_label) && (from_own_origin || !entry.local_origin_only);
    });
}

// Built on the first call and kept for the program's life, so views of its group names stay valid.
// Listing a command here also grants it to the main window, through make_page_grant, but it is
// answered only if is_served_group knows its group. A name in neither this table nor
// kOutsideTheGrant is treated as an application command.
const std::vector<CommandGroup>& builtin_command_groups() {
    static const std::vector<CommandGroup> groups = {
        {"app",
         {"app.name", "app.version", "app.identifier", "app.shell_version", "app.package_type",
          "app.supports_multiple_windows", "app.register_listener", "app.remove_listener"}},
        {"event", {"event.emit", "event.emit_to", "event.listen", "event.unlisten"}},
        {"image", {"image.from_bytes", "image.from_path", "image.new", "image.rgba", "image.size"}},
        {"menu",
         {"menu.new",
          "menu.append",
          "menu.prepend",
          "menu.insert",
          "menu.remove",
          "menu.remove_at",
          "menu.items",
          "menu.get",
          "menu.popup",
          "menu.create_default",
          "menu.set_as_app_menu",
          "menu.set_as_window_menu",
          "menu.set_as_window_list_menu",
          "menu.set_as_help_menu",
          "menu.text",
          "menu.set_text",
          "menu.is_enabled",
          "menu.set_enabled",
          "menu.set_accelerator",
          "menu.is_checked",
          "menu.set_checked",
          "menu.set_icon"}},
        {"path",
         {"path.resolve_directory", "path.resolve", "path.normalize", "path.join", "path.dirname",
          "path.extname", "path.basename", "path.is_absolute"}},
        {"resources", {"resources.close"}},
        {"tray",
         {"tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon",
          "tray.set_icon_as_template", "tray.set_menu", "tray.set_title", "tray.set_tooltip",
          "tray.set_visible", "tray.set_temp_dir_path", "tray.set_show_menu_on_left_click",
          "tray.set_menu_on_left_click"}},
        {"webview",
         {"webview.list", "webview.position", "webview.size", "webview.toggle_devtools"}},
        {"window",
         {"window.list",
          "window.inner_position",
          "window.outer_position",
          "window.inner_size",
          "window.outer_size",
          "window.scale_factor",
          "window.theme",
          "window.title",
          "window.is_focused",
          "window.is_maximized",
          "window.is_minimized",
          "window.is_fullscreen",
          "window.is_visible",
          "window.is_decorated",
          "window.is_resizable",
          "window.is_closable",
          "window.is_maximizable",
          "window.is_minimizable",
          "window.is_enabled",
          "window.is_always_on_top",
          "window.monitors",
          "window.current_monitor",
          "window.primary_monitor",
          "window.monitor_from_point",
          "window.cursor_position",
          "window.activity_name",
          "window.scene_identifier",
          "window.toggle_maximize"}},
    };
    return groups;
}

// Throws before anything is built when the version does not parse, so the dereference of version
// further down has a value.
ShellConfig make_shell_config() {
    const std::optional<SemVer> version = parse_semver(kVersion);
    if (!version) throw std::runtime_error("invalid version text: " + std::string(kVersion));

    // Designated initialisers have to follow the order in which WindowConfig declares its fields;
    // a field moved out of order does not compile.
    WindowConfig main_window{
        .label = kMainLabel,
        .start_page = "index.html",
        .title = "tansy1",
        .made_at_startup = true,
        .inner_size = {800.0, 600.0},
        .x = std::nullopt,
        .y = std::nullopt,
        .centred = false,
        .min_size = std::nullopt,
        .max_size = std::nullopt,
        .keep_inside_work_area = false,
        .resizable = true,
        .maximizable = true,
        .minimizable = true,
        .closable = true,
        .system_frame = true,
        .shadow = true,
        .transparent = false,
        .fullscreen = false,
        .maximized = false,
        .visible = true,
        .focus_when_made = true,
        .focusable = true,
        .always_on_top = false,
        .always_on_bottom = false,
        .on_all_workspaces = false,
        .content_protected = false,
        .skip_taskbar = false,
        .window_class_name = std::nullopt,
        .parent = std::nullopt,
        .theme = std::nullopt,
        .background_colour = std::nullopt,
        .effects = {},
        .native_file_drop = false,
        .zoom_hotkeys = false,
        .developer_tools = std::nullopt,
        .private_browsing = false,
        .browser_extensions = false,
        .script = true,
        .user_agent = std::nullopt,
        .extra_browser_arguments = std::nullopt,
        .proxy = std::nullopt,
        .data_folder = std::nullopt,
        .secure_origin = false,
        .general_autofill = true,
        .scroll_bar_style = ScrollBarStyle::EngineDefault,
        .background_throttling = std::nullopt,
        .title_bar_style = TitleBarStyle::Visible,
        .hidden_title = false,
        .traffic_light_position = std::nullopt,
        .first_click_activates = false,
        .tabbing_identifier = std::nullopt,
        .link_preview = true,
        .input_accessory_view_disabled = false,
        .data_store_identifier = std::nullopt,
        .activity_name = std::nullopt,
        .scene_identifier = std::nullopt,
    };

    return ShellConfig{
        .identity =
            {
                .product_name = kProductName,
                .version_text = kVersion,
                .version = *version,
                .identifier = "org.tansyfold.inventory",
            },
        .windows = {main_window},
        .security =
            {
                .content_security_policy = std::nullopt,
                .development_content_security_policy = std::nullopt,
                .keep_policy_unmodified = false,
                .extra_response_headers = {},
                .local_file_scheme = false,
                .local_file_scope = {},
                .freeze_prototype = false,
                .message_pattern = MessagePattern::Direct,
                .global_command_object = false,
                .listed_grants = {},
            },
        .build =
            {
                .page_folder = "../dist",
                .development_url = std::nullopt,
                .before_development_command = std::nullopt,
                .before_build_command = std::nullopt,
                .packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                    "icons/icon.icns", "icons/icon.ico"},
                .component_settings = {},
            },
        .origin =
            {
                .page_protocol = "tansy",
                .windows_origin = "http://tansy.localhost",
                .linux_origin = "tansy://localhost",
                .windows_browser_arguments =
                    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"
                    " --autoplay-policy=no-user-gesture-required",
            },
        .private_transparency_api = false,
        .register_identifier_with_other_toolkit = false,
    };
}

// Crosses the command table with one window pattern. The label "main" has no wildcard, so the
// grant covers that label alone.
PageGrant make_page_grant(const ShellConfig& config) {
    const std::optional<LabelPattern> window = LabelPattern::parse(config.main_window().label);
    if (!window) throw std::runtime_error("invalid window pattern");

    std::map<std::string, std::vector<GrantEntry>, std::less<>> commands;
    for (const CommandGroup& group : builtin_command_groups()) {
        for (const std::string_view command : group.commands) {
            // Marked local-origin-only throughout, so PageGrant::allows refuses a page from
            // another origin even when its window label matches.
            commands[std::string(command)].push_back(
                GrantEntry{.window = *window, .local_origin_only = true, .scope = {}});
        }
    }
    return PageGrant(std::move(commands));
}

// Uses the same constants as make_shell_config, so both report one name and version; here the
// version stays text and is not parsed.
PackageInfo make_package_info() {
    return PackageInfo{
        .name = kProductName,
        .version = kVersion,
        .authors = {"you"},
        .description = "Edits money, level, reputations and statistics in a shop game's saves",
        .internal_name = "app",
    };
}

}  // namespace tansy
