// The bridge's page scripts as both hosts add them: each host's channel and path rules filled in,
// nothing left unfilled, and answers that stay on the program's own origin.
#include "bridge_scripts.hpp"

#include <gtest/gtest.h>

namespace tansy {
namespace {

// Positions matter here: the channel is looked up in the first script, the labels in the fourth
// and the path rules in the sixth, so reordering what page_scripts() returns breaks these checks.
TEST(BridgeScripts, EachHostsTransportAndPathRulesAreFilledIn) {
    const struct {
        const char* channel;
        PathRules paths;
        // The rules as script text, so the backslash separator must arrive escaped, as two
        // characters.
        const char* separator_literal;
    } hosts[] = {
        {"window.webkit.messageHandlers[\"tansy_post\"]",
         {"/", ":"},
         R"({ separator: "/", delimiter: ":" })"},
        {"window.chrome.webview", {"\\", ";"}, R"({ separator: "\\", delimiter: ";" })"},
    };
    for (const auto& host : hosts) {
        const std::vector<std::string> scripts = page_scripts({.channel = host.channel,
                                                               .window_label = "main",
                                                               .webview_label = "main",
                                                               .paths = host.paths});
        // Fatal on a mismatch, because the lines below index up to scripts[5].
        ASSERT_EQ(scripts.size(), 6u);
        EXPECT_NE(scripts[0].find(std::string("const channel = ") + host.channel + ";"),
                  std::string::npos);
        EXPECT_NE(scripts[3].find(R"({ window: "main", webview: "main" })"), std::string::npos);
        EXPECT_NE(scripts[5].find(host.separator_literal), std::string::npos) << scripts[5];
        // This also bars a literal @ from a script's own code and comments, not just from its
        // placeholders.
        for (const std::string& script : scripts) EXPECT_EQ(script.find('@'), std::string::npos);
    }
}

// An unescaped quote in the label would end the script's string literal early.
TEST(BridgeScripts, LabelsAreScriptLiteralsWhateverTheyHold) {
    const std::vector<std::string> scripts = page_scripts({.channel = "c",
                                                           .window_label = "a\"b",
                                                           .webview_label = "</script>",
                                                           .paths = {"/", ":"}});
    EXPECT_NE(scripts[3].find(R"(window: "a\"b")"), std::string::npos) << scripts[3];
}

// The JSON answer travels as a string in `detail`, which is why its quotes are escaped. Giving an
// origin puts an `if` on the page's location before the same dispatch; without one there is no
// condition.
TEST(BridgeScripts, AnswerGoesOnlyToTheOwnOriginWhenOneIsGiven) {
    EXPECT_EQ(
        answer_script(R"({"callback":1})"),
        R"(document.dispatchEvent(new CustomEvent("tansy:answer", { detail: "{\"callback\":1}" }));)");
    EXPECT_EQ(answer_script("{}", "http://tansy.localhost"),
              R"(if (location.protocol + '//' + location.host === "http://tansy.localhost") )"
              R"(document.dispatchEvent(new CustomEvent("tansy:answer", { detail: "{}" }));)");
}

}  // namespace
}  // namespace tansy
