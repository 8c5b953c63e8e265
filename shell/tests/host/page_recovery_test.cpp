// The page in the real program when the engine's process that runs it ends: killed, crashed or
// reclaimed by the system.
#include "page_fixture.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <set>
#include <thread>

namespace tansy::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReloaded =
    "The page stopped unexpectedly and was loaded again. Choose your files again: changes that "
    "were not saved are lost.";
constexpr const char* kGivenUp =
    "The page stopped unexpectedly three times within a minute and was not loaded again. Close "
    "tansyfold and start it again; changes that were not saved are lost.";

class PageRecovery : public PageTest {
  protected:
    // Kills the web process that serves the page now and returns its id.
    pid_t kill_web_process(Driver& driver) {
        std::vector<pid_t> running;
        EXPECT_TRUE(eventually([&] {
            running = web_processes(driver.process());
            return running.size() == 1;
        })) << testing::PrintToString(running);
        if (running.empty()) return 0;
        kill(running.front(), SIGKILL);
        return running.front();
    }

    // Waits for a web process other than `gone` to serve a freshly loaded page.
    void wait_for_new_page(Driver& driver, pid_t gone, int loads_before) {
        EXPECT_TRUE(eventually(
            [&] {
                const std::vector<pid_t> running = web_processes(driver.process());
                return running.size() == 1 && running.front() != gone &&
                       driver.send("loads").value.get<int>() > loads_before;
            },
            60s));
    }

    std::string notice_text(Driver& driver) { return driver.send("notices").value["text"]; }
};

// The page comes back, the user is told what was lost, and everything works as before.
TEST_F(PageRecovery, APageWhoseProcessEndsIsLoadedAgainAndTheUserIsTold) {
    Driver driver(env);
    const XWindow window = open(driver);
    choose_through_the_file_input(driver, window, {saves() / "Key.sav"});
    const int loads = driver.send("loads").value;
    const pid_t gone = kill_web_process(driver);
    wait_for_new_page(driver, gone, loads);
    EXPECT_TRUE(eventually([&] { return notice_text(driver) == kReloaded; }))
        << notice_text(driver);
    EXPECT_EQ(driver.send("notices").value["messages"][0]["kind"], "problem");

    // The new page answers clicks: the drop zone opens the file chooser again.
    EXPECT_EQ(driver.js("return document.getElementById('savStatus').textContent;"), "⬆ 미로드");
    choose_through_the_file_input(driver, window, {saves() / "Key.sav", saves() / "user.dat"});
    click(driver, window, "#saveBtn");
    EXPECT_TRUE(eventually([&] {
        return read_file(env.downloads() / "Key.sav").size() == key_sav.size() &&
               read_file(env.downloads() / "user.dat").size() == user_dat.size();
    })) << testing::PrintToString(names_in(env.downloads()));
    x.close(window);
    EXPECT_EQ(driver.process().wait(60s), 0) << driver.process().stderr_text();
}

// A save running when the page's process ends is told as failed and leaves nothing behind.
TEST_F(PageRecovery, ASaveRunningWhenThePageStopsFailsAndLeavesNothing) {
    write_file(saves() / "Key.sav", noise(std::size_t{256} << 20, 3));
    Driver driver(env);
    const XWindow window = open(driver);
    choose_through_the_file_input(driver, window, {saves() / "Key.sav"});
    click(driver, window, "#saveBtn");
    nlohmann::json notices;
    ASSERT_TRUE(eventually(
        [&] {
            notices = driver.send("notices").value;
            return !notices["messages"].empty() && notices["messages"][0]["kind"] == "progress";
        },
        60s))
        << notices;
    const int loads = driver.send("loads").value;
    const pid_t gone = kill_web_process(driver);
    wait_for_new_page(driver, gone, loads);
    EXPECT_TRUE(eventually([&] {
        const std::string text = notice_text(driver);
        return text.find(
                   "Could not save Key.sav: the page stopped before the save had "
                   "finished.") != std::string::npos &&
               text.find(kReloaded) != std::string::npos;
    })) << notice_text(driver);
    EXPECT_EQ(names_in(env.downloads()), std::set<std::string>{});
    x.close(window);
    EXPECT_EQ(driver.process().wait(60s), 0) << driver.process().stderr_text();
}

// A page that keeps stopping is not loaded again and again: after three stops within a minute the
// user is told to restart the program, and no fourth process starts.
TEST_F(PageRecovery, ThreeStopsWithinAMinuteEndTheReloads) {
    Driver driver(env);
    const XWindow window = open(driver);
    for (int stop = 1; stop <= 2; ++stop) {
        const int loads = driver.send("loads").value;
        const pid_t gone = kill_web_process(driver);
        wait_for_new_page(driver, gone, loads);
    }
    kill_web_process(driver);
    EXPECT_TRUE(eventually([&] { return notice_text(driver) == kGivenUp; })) << notice_text(driver);
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(web_processes(driver.process()), std::vector<pid_t>{});
    EXPECT_EQ(driver.send("notices").value["messages"].size(), 1u);
    x.close(window);
    EXPECT_EQ(driver.process().wait(60s), 0) << driver.process().stderr_text();
}

// A save running at the third stop, when the page is given up on, is told as failed as at any
// other stop: it is never left running with no page to finish it.
TEST_F(PageRecovery, ASaveRunningWhenThePageIsGivenUpOnIsToldAsFailed) {
    write_file(saves() / "Key.sav", noise(std::size_t{256} << 20, 3));
    Driver driver(env);
    const XWindow window = open(driver);
    for (int stop = 1; stop <= 2; ++stop) {
        const int loads = driver.send("loads").value;
        const pid_t gone = kill_web_process(driver);
        wait_for_new_page(driver, gone, loads);
    }
    choose_through_the_file_input(driver, window, {saves() / "Key.sav"});
    click(driver, window, "#saveBtn");
    nlohmann::json notices;
    ASSERT_TRUE(eventually(
        [&] {
            notices = driver.send("notices").value;
            for (const auto& message : notices["messages"]) {
                if (message["kind"] == "progress") return true;
            }
            return false;
        },
        60s))
        << notices;
    kill_web_process(driver);
    EXPECT_TRUE(eventually([&] {
        const std::string text = notice_text(driver);
        return text.find(
                   "Could not save Key.sav: the page stopped before the save had "
                   "finished.") != std::string::npos &&
               text.find(kGivenUp) != std::string::npos;
    })) << notice_text(driver);
    EXPECT_EQ(names_in(env.downloads()), std::set<std::string>{});
    x.close(window);
    EXPECT_EQ(driver.process().wait(60s), 0) << driver.process().stderr_text();
}

}  // namespace
}  // namespace tansy::test
