/*
 * Pins the values that the shell's start-up configuration, package data and page permissions are
 * made of, and checks two small parsers, one for versions and one for window label patterns. Each
 * test builds its own configuration, so the tests share no state and can run in any order. The
 * permission test feeds that configuration to make_page_grant and compares the grant with the
 * built-in command groups. Expected values are written out here, so a deliberate change of a
 * setting needs the same change in this code.
 */
#include "context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace tansy {
namespace {

TEST(ShellConfig, IdentityAndPackage) {
    const ShellConfig config = make_shell_config();
    EXPECT_EQ(config.identity.product_name, "tansyfold");
    EXPECT_EQ(config.identity.version_text, "0.1.0");
    // The version stands as text, as a parsed SemVer and again in the package data below; the
    // three are separate values and have to be changed together.
    EXPECT_EQ(config.identity.version, (SemVer{0, 1, 0, "", ""}));
    EXPECT_TRUE(config.identity.identifier.ends_with(".inventory"));
    // With the suffix above, two dots mean three parts ending in "inventory"; the first two parts
    // are left open.
    EXPECT_EQ(std::ranges::count(config.identity.identifier, '.'), 2);

    const PackageInfo package = make_package_info();
    EXPECT_EQ(package.name, "tansyfold");
    EXPECT_EQ(package.version, "0.1.0");
    EXPECT_EQ(package.authors, std::vector<std::string_view>{"you"});
    EXPECT_FALSE(package.description.empty());
    EXPECT_EQ(package.internal_name, "app");
}

TEST(ShellConfig, TheOneMainWindow) {
    const ShellConfig config = make_shell_config();
    // ASSERT ends the test here on a wrong count, before main_window() is asked for a window and
    // its fields are read.
    ASSERT_EQ(config.windows.size(), 1u);
    const WindowConfig& w = config.main_window();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.start_page, "index.html");
    EXPECT_EQ(w.title, "tansy1");
    EXPECT_EQ(w.inner_size.width, 800.0);
    EXPECT_EQ(w.inner_size.height, 600.0);
    // The chain is false only when each operand converts to false. A failure shows the whole
    // expression, not which setting was on.
    EXPECT_FALSE(w.x || w.y || w.min_size || w.max_size || w.centred || w.keep_inside_work_area);
    // Flags that are on, then flags that are off.
    for (bool on : {w.made_at_startup, w.resizable, w.maximizable, w.minimizable, w.closable,
                    w.system_frame, w.shadow, w.visible, w.focus_when_made, w.focusable, w.script,
                    w.general_autofill, w.link_preview}) {
        // The loop variable is a plain copy, so a failure names "on" and not the flag; look
        // through the list above to find it.
        EXPECT_TRUE(on);
    }
    for (bool off : {w.transparent, w.fullscreen, w.maximized, w.always_on_top, w.always_on_bottom,
                     w.on_all_workspaces, w.content_protected, w.skip_taskbar, w.native_file_drop,
                     w.zoom_hotkeys, w.private_browsing, w.browser_extensions, w.secure_origin,
                     w.hidden_title, w.first_click_activates, w.input_accessory_view_disabled}) {
        EXPECT_FALSE(off);
    }
    EXPECT_FALSE(w.window_class_name || w.parent || w.theme || w.background_colour ||
                 w.developer_tools || w.user_agent || w.extra_browser_arguments || w.proxy ||
                 w.data_folder || w.background_throttling || w.traffic_light_position ||
                 w.tabbing_identifier || w.data_store_identifier || w.activity_name ||
                 w.scene_identifier);
    EXPECT_TRUE(w.effects.empty());
}

TEST(ShellConfig, SecurityBuildInputsAndOrigins) {
    const ShellConfig config = make_shell_config();
    const SecurityConfig& s = config.security;
    EXPECT_FALSE(s.content_security_policy || s.development_content_security_policy);
    EXPECT_FALSE(s.keep_policy_unmodified || s.local_file_scheme || s.freeze_prototype ||
                 s.global_command_object);
    // These are containers rather than switches, so the check is for emptiness, joined with &&
    // where the flags above use ||.
    EXPECT_TRUE(s.extra_response_headers.empty() && s.local_file_scope.empty() &&
                s.listed_grants.empty());
    EXPECT_EQ(s.message_pattern, MessagePattern::Direct);

    const BuildInputs& b = config.build;
    EXPECT_EQ(b.page_folder, "../dist");
    EXPECT_FALSE(b.development_url || b.before_development_command || b.before_build_command);
    EXPECT_EQ(b.packaging_icons, (std::vector<std::string_view>{
                                     "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                     "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_TRUE(b.component_settings.empty());

    const OriginConfig& o = config.origin;
    EXPECT_EQ(o.windows_origin, "http://" + std::string(o.page_protocol) + ".localhost");
    EXPECT_EQ(o.linux_origin, std::string(o.page_protocol) + "://localhost");
    // Stricter than a URI scheme, which may also hold digits, '+', '-' and '.'. The same text also
    // serves as a host label in the Windows origin.
    EXPECT_TRUE(std::ranges::all_of(o.page_protocol, [](char c) { return c >= 'a' && c <= 'z'; }));
    // The two literals join into one string; the space that opens the second keeps the two browser
    // arguments apart.
    EXPECT_EQ(o.windows_browser_arguments,
              "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"
              " --autoplay-policy=no-user-gesture-required");
    EXPECT_FALSE(config.private_transparency_api || config.register_identifier_with_other_toolkit);
}

TEST(PageGrant, GrantsTheDefaultSetOfNineGroupsToMainOnTheOwnOrigin) {
    const ShellConfig config = make_shell_config();
    const PageGrant grant = make_page_grant(config);

    std::vector<std::pair<std::string_view, std::size_t>> sizes;
    std::set<std::string_view> names;
    for (const CommandGroup& group : builtin_command_groups()) {
        sizes.emplace_back(group.name, group.commands.size());
        for (std::string_view command : group.commands) {
            // The dot is part of the prefix, so a command of a longer group name that merely
            // begins like this one does not pass.
            EXPECT_TRUE(command.starts_with(std::string(group.name) + ".")) << command;
            names.insert(command);
        }
    }
    // Comparing vectors checks the order of the groups as well as their sizes, so a new group has
    // to be entered at its place.
    EXPECT_EQ(sizes, (std::vector<std::pair<std::string_view, std::size_t>>{{"app", 8},
                                                                            {"event", 4},
                                                                            {"image", 5},
                                                                            {"menu", 22},
                                                                            {"path", 8},
                                                                            {"resources", 1},
                                                                            {"tray", 12},
                                                                            {"webview", 4},
                                                                            {"window", 28}}));
    // The sizes above add up to 92. A set drops duplicates, so 92 names also prove that no command
    // is listed twice.
    ASSERT_EQ(names.size(), 92u);
    ASSERT_EQ(grant.commands().size(), 92u);
    for (const auto& [command, entries] : grant.commands()) {
        EXPECT_TRUE(names.contains(command)) << command;
        // entries[0] is read next, so an empty list must stop the test first.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].window.text(), "main");
        EXPECT_TRUE(entries[0].local_origin_only);
        EXPECT_TRUE(entries[0].scope.empty());
    }

    // Each refused row differs from an allowed one in a single respect: origin, label or command.
    // "main2" and "mai" show that a label has to match as a whole, neither as a prefix nor as an
    // extension of "main".
    const struct {
        std::string_view command, label;
        bool own_origin, allowed;
    } cases[] = {
        {"app.version", "main", true, true},
        {"window.toggle_maximize", "main", true, true},
        {"menu.popup", "main", true, true},
        {"app.version", "main", false, false},  // a remote page
        {"app.version", "main2", true, false},  // another window
        {"app.version", "mai", true, false},
        {"app.version", "", true, false},
        {"app.versio", "main", true, false},  // not in the grant
        {"greet", "main", true, false},
        {"", "main", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(grant.allows(c.command, c.label, c.own_origin), c.allowed)
            << c.command << " " << c.label << " " << c.own_origin;
    }
}

TEST(ParseSemver, StrictForm) {
    EXPECT_EQ(parse_semver("0.1.0"), (SemVer{0, 1, 0, "", ""}));
    EXPECT_EQ(parse_semver("10.20.30-rc.1+build.5"), (SemVer{10, 20, 30, "rc.1", "build.5"}));
    // Among the refused forms are a leading zero ("01"), a sign with nothing after it ("0.1.0-"),
    // an empty part between dots ("rc..1") and a leading space, which is not trimmed away.
    for (const char* bad : {"", "0.1", "0.1.0.0", "01.1.0", "0.1.x", "0.1.0-", "0.1.0+", "a.b.c",
                            "0..1", "0.1.0-rc..1", "-1.0.0", " 0.1.0"}) {
        EXPECT_EQ(parse_semver(bad), std::nullopt) << bad;
    }
}

TEST(LabelPattern, ParsesAndMatchesGlobs) {
    const auto main = LabelPattern::parse("main");
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->matches("main"));
    EXPECT_FALSE(main->matches("main-2"));
    EXPECT_FALSE(main->matches("Main"));
    // '*' takes any run of characters, even none, and '?' takes exactly one. In "popup-1" the star
    // takes "up", in "pop-x" it takes nothing, and "popup-12" fails because two characters follow
    // the dash.
    const auto any = LabelPattern::parse("pop*-?");
    ASSERT_TRUE(any);
    EXPECT_TRUE(any->matches("popup-1"));
    EXPECT_TRUE(any->matches("pop-x"));
    EXPECT_FALSE(any->matches("popup-12"));
    // Spaces, line breaks and brackets make parse give nothing, instead of a pattern that would
    // match them literally.
    for (const char* bad : {"", "ma in", "main\n", "m[a]in"}) {
        EXPECT_EQ(LabelPattern::parse(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace tansy
