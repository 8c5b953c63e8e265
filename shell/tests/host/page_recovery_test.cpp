// The page in the real program when the engine's process that runs it ends (killed, crashed or
// reclaimed by the system) or does not answer for a while.
#include "page_recovery.hpp"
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
constexpr const char* kSaveStopped =
    "Could not save Key.sav: the page stopped before the save had finished.";
constexpr const char* kNotAnswering =
    "The page is not responding. You can wait for it, or reload it now: changes that were not "
    "saved are then lost.";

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
            60s))
            << testing::PrintToString(web_processes(driver.process())) << " "
            << driver.send("loads").value;
    }

    std::string notice_text(Driver& driver) { return driver.send("notices").value["text"]; }

    // After a save cut off by a stopped page: the bar tells both the save's end and `then`, what
    // became of the page; no file is left in Downloads, and the program still closes with 0.
    void expect_save_stopped_and(Driver& driver, XWindow window, std::string_view then) {
        EXPECT_TRUE(eventually([&] {
            const std::string text = notice_text(driver);
            return text.find(kSaveStopped) != std::string::npos &&
                   text.find(then) != std::string::npos;
        })) << notice_text(driver);
        EXPECT_EQ(names_in(env.downloads()), std::set<std::string>{});
        x.close(window);
        EXPECT_EQ(driver.process().wait(60s), 0) << driver.process().stderr_text();
    }

    // Once the page's process `gone` has been replaced, as above with the reload told.
    void expect_save_stopped_and_page_reloaded(Driver& driver, XWindow window, pid_t gone,
                                               int loads_before) {
        wait_for_new_page(driver, gone, loads_before);
        expect_save_stopped_and(driver, window, kReloaded);
    }

    // The one web process that serves the page now.
    pid_t web_process(Driver& driver) {
        std::vector<pid_t> running;
        EXPECT_TRUE(eventually([&] {
            running = web_processes(driver.process());
            return running.size() == 1;
        })) << testing::PrintToString(running);
        return running.empty() ? 0 : running.front();
    }

    // A real click on the bar's button `label`, once the bar is in place.
    void press(Driver& driver, XWindow window, std::string_view label) {
        nlohmann::json middle;
        ASSERT_TRUE(eventually([&] {
            middle = driver.send("notice-button " + std::string(label)).value;
            return middle.is_array();
        })) << label;
        const Geometry origin = x.geometry(window);
        x.click(origin.x + static_cast<int>(middle[0].get<double>()),
                origin.y + static_cast<int>(middle[1].get<double>()));
    }

    // The bar's offer for a page that does not answer; null while there is none.
    static nlohmann::json offer_in(const nlohmann::json& notices) {
        for (const auto& message : notices["messages"]) {
            if (message["text"] == kNotAnswering) return message;
        }
        return nullptr;
    }

    // Stops the page's process, as a system too busy to run it would, and clicks the page, which
    // the engine then waits on in vain; returns the offer the bar makes.
    nlohmann::json stop_answering(Driver& driver, XWindow window, pid_t page) {
        // The pointer is there first: the engine sends a click only once the page has taken the
        // pointer's moves, which a stopped page never does. Away from the drop zone and the bar.
        const Geometry area = x.geometry(window);
        x.move_pointer(area.x + area.width - 20, area.y + area.height - 20);
        x.sync();
        std::this_thread::sleep_for(500ms);
        kill(page, SIGSTOP);
        nlohmann::json offer;
        for (int tries = 0; tries < 6 && offer.is_null(); ++tries) {
            x.button(1, true);
            x.button(1, false);
            x.sync();
            eventually(
                [&] {
                    offer = offer_in(driver.send("notices").value);
                    return !offer.is_null();
                },
                10s);
        }
        return offer;
    }
};

// The page comes back, the user is told what was lost (a screen reader at once), and everything
// works as before.
TEST_F(PageRecovery, APageWhoseProcessEndsIsLoadedAgainAndTheUserIsTold) {
    const Announcements announcements(env);
    Driver driver(env);
    const XWindow window = open(driver);
    choose_through_the_file_input(driver, window, {saves() / "Key.sav"});
    const int loads = driver.send("loads").value;
    const pid_t gone = kill_web_process(driver);
    wait_for_new_page(driver, gone, loads);
    EXPECT_TRUE(eventually([&] { return notice_text(driver) == kReloaded; }))
        << notice_text(driver);
    EXPECT_EQ(driver.send("notices").value["messages"][0]["kind"], "problem");
    EXPECT_EQ(announcements.heard(),
              (nlohmann::json{{{"priority", 2}, {"text", kReloaded}, {"by", "GtkRevealer"}}}));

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
    wait_for_progress(driver);
    const int loads = driver.send("loads").value;
    const pid_t gone = kill_web_process(driver);
    expect_save_stopped_and_page_reloaded(driver, window, gone, loads);
}

// The same once part of the file has come: the bytes already on the disk do not make the file
// whole, so it fails as soon as its page stops, and the part written goes.
TEST_F(PageRecovery, ASaveWhosePageStopsAfterPartOfTheFileCameFailsAndLeavesNothing) {
    write_file(saves() / "Key.sav", noise(std::size_t{256} << 20, 4));
    Driver driver(env, {"--save-progress-after", "0"});
    const XWindow window = open(driver);
    choose_through_the_file_input(driver, window, {saves() / "Key.sav"});
    const pid_t page = web_process(driver);
    click(driver, window, "#saveBtn");
    const auto written = [&] {
        const nlohmann::json notices = driver.send("notices").value;
        for (const auto& message : notices["messages"]) {
            if (message["kind"] == "progress" && message["fraction"].is_number()) {
                return message["fraction"].get<double>();
            }
        }
        return 0.0;
    };
    ASSERT_TRUE(eventually([&] { return written() > 0; }, 60s));
    // Stopped first, so that the page sends nothing more while the share written is read: with
    // at most one chunk of 4 MiB on its way, less than nine tenths written is a file that still
    // waits for bytes.
    kill(page, SIGSTOP);
    std::this_thread::sleep_for(500ms);
    const double share = written();
    ASSERT_GT(share, 0);
    ASSERT_LT(share, 0.9);
    const int loads = driver.send("loads").value;
    kill(page, SIGKILL);
    expect_save_stopped_and_page_reloaded(driver, window, page, loads);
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
    wait_for_progress(driver);
    kill_web_process(driver);
    expect_save_stopped_and(driver, window, kGivenUp);
}

// A page whose process does not answer for a while has not stopped: nothing is reloaded, the bar
// offers to wait or to reload, with real buttons the keyboard is on, and goes when the page
// answers. Chosen to wait, the bar goes at once and the page is left alone. Each spell is
// announced to screen readers once, at once.
TEST_F(PageRecovery, ABusyPageIsNotAStop) {
    const Announcements announcements(env);
    Driver driver(env);
    const XWindow window = open(driver);
    const int loads = driver.send("loads").value;
    const pid_t page = web_process(driver);

    const nlohmann::json offer = stop_answering(driver, window, page);
    ASSERT_FALSE(offer.is_null()) << driver.send("notices").value;
    EXPECT_EQ(offer["kind"], "problem");
    ASSERT_EQ(offer["choices"].size(), 2u) << offer;
    EXPECT_EQ(offer["choices"][0]["label"], "Wait");
    EXPECT_EQ(offer["choices"][1]["label"], "Reload now");
    EXPECT_EQ(offer["choices"][0]["focusable"], true);
    EXPECT_EQ(offer["choices"][1]["focusable"], true);
    EXPECT_EQ(offer["choices"][0]["focused"], true);
    const nlohmann::json heard = {{"priority", 2}, {"text", kNotAnswering}, {"by", "GtkRevealer"}};
    EXPECT_EQ(announcements.heard(), nlohmann::json{heard});
    kill(page, SIGCONT);
    EXPECT_TRUE(eventually([&] { return offer_in(driver.send("notices").value).is_null(); }, 60s))
        << driver.send("notices").value;
    EXPECT_EQ(driver.send("loads").value, loads);
    EXPECT_EQ(web_processes(driver.process()), std::vector<pid_t>{page});

    ASSERT_FALSE(stop_answering(driver, window, page).is_null());
    press(driver, window, "Wait");
    EXPECT_TRUE(eventually([&] { return offer_in(driver.send("notices").value).is_null(); }))
        << driver.send("notices").value;
    kill(page, SIGCONT);
    EXPECT_EQ(driver.js("return document.getElementById('savStatus').textContent;"), "⬆ 미로드");
    EXPECT_EQ(driver.send("loads").value, loads);
    EXPECT_EQ(web_processes(driver.process()), std::vector<pid_t>{page});
    EXPECT_EQ(driver.send("notices").value["messages"].size(), 0u);
    EXPECT_EQ(announcements.heard(), (nlohmann::json{heard, heard}));
    x.close(window);
    EXPECT_EQ(driver.process().wait(60s), 0) << driver.process().stderr_text();
}

// The user may reload a page that does not answer: a new process loads it, and that is the user's
// choice, not a stop that counts towards giving up.
TEST_F(PageRecovery, ABusyPageIsReloadedOnTheUsersChoice) {
    Driver driver(env);
    const XWindow window = open(driver);
    const int loads = driver.send("loads").value;
    const pid_t page = web_process(driver);
    ASSERT_FALSE(stop_answering(driver, window, page).is_null());
    press(driver, window, "Reload now");
    EXPECT_TRUE(eventually([&] { return offer_in(driver.send("notices").value).is_null(); }))
        << driver.send("notices").value;
    wait_for_new_page(driver, page, loads);
    EXPECT_EQ(driver.send("notices").value["messages"].size(), 0u) << notice_text(driver);

    for (int stop = 1; stop < ::tansy::PageRecovery::kStopsToGiveUp; ++stop) {
        const int before = driver.send("loads").value;
        const pid_t gone = kill_web_process(driver);
        wait_for_new_page(driver, gone, before);
    }
    EXPECT_TRUE(eventually([&] { return notice_text(driver) == kReloaded; }))
        << notice_text(driver);
    x.close(window);
    EXPECT_EQ(driver.process().wait(60s), 0) << driver.process().stderr_text();
}

}  // namespace
}  // namespace tansy::test
