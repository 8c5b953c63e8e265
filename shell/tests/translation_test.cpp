#include "translation.hpp"
#include "page_recovery.hpp"

#include <gtest/gtest.h>

namespace tansy {
namespace {

TEST(Fill, ReplacesNamedPlaceholdersInOnePass) {
    const struct {
        std::string_view pattern;
        std::string_view out;
    } cases[] = {
        {"Could not save {files} in {folder}.", "Could not save Key.sav in /tmp/{files}."},
        {"{folder}{files}", "/tmp/{files}Key.sav"},
        {"{unknown} {files", "{unknown} {files"},
        {"{", "{"},
        {"}{}", "}{}"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fill(c.pattern, {{"files", "Key.sav"}, {"folder", "/tmp/{files}"}}), c.out)
            << c.pattern;
    }
}

TEST(PageRecovery, ReloadsUntilThePageStopsThreeTimesWithinAMinute) {
    using namespace std::chrono_literals;
    using Action = PageRecovery::Action;
    const PageRecovery::Clock::time_point t0{};
    {
        PageRecovery recovery;
        EXPECT_EQ(recovery.page_stopped(t0), Action::reload);
        EXPECT_EQ(recovery.page_stopped(t0 + 10s), Action::reload);
        EXPECT_EQ(recovery.page_stopped(t0 + 59s), Action::give_up);
        // Given up is final: a long quiet spell does not start the page again.
        EXPECT_EQ(recovery.page_stopped(t0 + 1h), Action::give_up);
    }
    {
        PageRecovery recovery;  // stops spread wider than a minute never give up
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(recovery.page_stopped(t0 + i * 31s), Action::reload) << i;
        }
    }
    EXPECT_NE(PageRecovery::message(Action::reload), PageRecovery::message(Action::give_up));
}

}  // namespace
}  // namespace tansy
