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

// The engine says so every few seconds while the page does not answer: the user is asked once.
TEST(PageHang, OffersTheChoiceOncePerSpell) {
    PageHang hang;
    EXPECT_TRUE(hang.not_answering());
    EXPECT_FALSE(hang.not_answering());
    EXPECT_TRUE(hang.offered());
    EXPECT_TRUE(hang.answering());
    EXPECT_FALSE(hang.answering());

    // Chosen to wait: not asked again while the spell lasts, and nothing to take away at its end.
    EXPECT_TRUE(hang.not_answering());
    hang.wait();
    EXPECT_FALSE(hang.offered());
    EXPECT_FALSE(hang.not_answering());
    EXPECT_FALSE(hang.answering());
    EXPECT_TRUE(hang.not_answering());

    // Reloaded while offered: a page still not answering afterwards is a spell of its own.
    EXPECT_TRUE(hang.answering());
    EXPECT_FALSE(hang.offered());
    EXPECT_TRUE(hang.not_answering());
}

}  // namespace
}  // namespace tansy
