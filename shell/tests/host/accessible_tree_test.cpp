// The page as a screen reader reads it, over AT-SPI: a private session bus with a real
// accessibility bus on it, a screen reader said to run, and the tree read the way one reads it.
// GTK passes web pages on to screen readers from 4.14 on; with an older GTK the program tells the
// user that it cannot (screen_reader_test.cpp), and this is skipped.
#include "page_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tansy::test {
namespace {

struct Accessible {
    std::string role;
    std::string name;
};

// Runs of white space as one space, none at either end.
std::string squeezed(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        if (!space) {
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

bool gtk_passes_web_pages_on() {
    int major = 0, minor = 0;
    std::sscanf(TANSY_GTK_VERSION, "%d.%d", &major, &minor);
    return major > 4 || (major == 4 && minor >= 14);
}

class AccessibleTree : public PageTest {
  protected:
    void SetUp() override {
        if (!gtk_passes_web_pages_on()) {
            GTEST_SKIP() << "GTK " TANSY_GTK_VERSION " passes no web page on to screen readers";
        }
        PageTest::SetUp();
        // The bus starts the accessibility bus when it is first asked for it, in the test's home.
        bus.emplace(std::vector<std::string>{TANSY_DBUS_DAEMON, "--session", "--nofork",
                                             "--print-address=1"},
                    env.vars);
        env.vars["DBUS_SESSION_BUS_ADDRESS"] = bus->read_line(30s).value_or("");
        env.vars.erase("GTK_A11Y");
        env.vars.erase("NO_AT_BRIDGE");
        Process reader({TANSY_ATSPI_TREE, "screen-reader"}, env.vars);
        ASSERT_EQ(reader.wait(60s), 0) << reader.stderr_text();
    }

    std::vector<Accessible> tree() {
        Process reader({TANSY_ATSPI_TREE, "tree"}, env.vars);
        std::vector<Accessible> nodes;
        while (const std::optional<std::string> line = reader.read_line(60s)) {
            const nlohmann::json node = nlohmann::json::parse(*line);
            nodes.push_back({node["role"], squeezed(node["name"].get<std::string>())});
        }
        EXPECT_EQ(reader.wait(10s), 0) << reader.stderr_text();
        return nodes;
    }

    // What of `names` the tree lacks as an accessible of one of `roles`, once it lacks nothing or
    // the time is up. With `prefix`, a name need only start with what is looked for.
    std::vector<std::string> lacking(const std::vector<std::string>& roles,
                                     const std::vector<std::string>& names, bool prefix = false) {
        std::vector<std::string> left;
        eventually(
            [&] {
                const std::vector<Accessible> nodes = tree();
                left.clear();
                for (const std::string& name : names) {
                    const bool there = std::ranges::any_of(nodes, [&](const Accessible& node) {
                        return (prefix ? node.name.starts_with(name) : node.name == name) &&
                               std::ranges::find(roles, node.role) != roles.end();
                    });
                    if (!there) left.push_back(name);
                }
                return left.empty();
            },
            30s);
        return left;
    }

    std::optional<Process> bus;
};

TEST_F(AccessibleTree, TheDropZoneIsAButtonAndEveryInputIsNamedByItsLabel) {
    Driver driver(env);
    const XWindow window = open(driver);
    // The names the page gives, from the elements that label them, less what they hide from
    // assistive technology.
    const char* names = R"(
        const shown = node => node.nodeType === Node.TEXT_NODE ? node.textContent
            : node.getAttribute('aria-hidden') === 'true' ? ''
            : [...node.childNodes].map(shown).join('');
        const text = ids => ids.split(' ').map(id => shown(document.getElementById(id))).join(' ');
        return {
            zone: text('dropZoneTitle'),
            inputs: [...document.querySelectorAll('input:not([type=file])')]
                        .map(input => text(input.getAttribute('aria-labelledby'))),
        };)";
    const std::string zone = squeezed(driver.js(names)["zone"].get<std::string>());
    EXPECT_EQ(lacking({"push button", "button"}, {zone}, true), std::vector<std::string>{});

    choose_through_the_file_input(driver, window, {saves() / "Key.sav", saves() / "user.dat"});
    const nlohmann::json loaded = driver.js(names);
    std::vector<std::string> labels;
    for (const auto& label : loaded["inputs"]) labels.push_back(squeezed(label.get<std::string>()));
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(lacking({"spin button", "entry", "slider"}, labels), std::vector<std::string>{});
}

}  // namespace
}  // namespace tansy::test
