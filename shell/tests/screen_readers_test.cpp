/*
 * Runs screen_reader_notice over a table of toolkit versions, with and without a screen reader
 * running, and checks both when a notice comes back and that its text gives the version found and
 * the version needed.
 */
#include "screen_readers.hpp"

#include <gtest/gtest.h>

namespace tansy {
namespace {

TEST(ScreenReaders, OnlyAnOlderToolkitWithAScreenReaderRunningIsTold) {
    const struct {
        ToolkitVersion toolkit;
        bool running;
        bool told;
    } cases[] = {
        {{4, 8, 3}, true, true},   {{4, 13, 99}, true, true},  {{3, 24, 38}, true, true},
        {{4, 14, 0}, true, false}, {{4, 18, 6}, true, false},  {{5, 0, 0}, true, false},
        {{4, 8, 3}, false, false}, {{4, 14, 0}, false, false},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> notice = screen_reader_notice(c.toolkit, c.running);
        // The word after the space serves failure messages alone. The search below cuts the name
        // at that space, so "4.8.3 with" is looked for as "4.8.3".
        const std::string name =
            std::to_string(c.toolkit.major) + "." + std::to_string(c.toolkit.minor) + "." +
            std::to_string(c.toolkit.micro) + (c.running ? " with" : " without");
        ASSERT_EQ(notice.has_value(), c.told) << name;
        if (notice) {
            // It names the system's version and what would read the page.
            EXPECT_NE(notice->find(name.substr(0, name.find(' '))), std::string::npos) << *notice;
            EXPECT_NE(notice->find("GTK 4.14 or later"), std::string::npos) << *notice;
        }
    }
}

}  // namespace
}  // namespace tansy
