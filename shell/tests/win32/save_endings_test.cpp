// How every save on Windows ends, with the engine's double doing what the feedback tracker reports
// the runtime to do where its documentation says otherwise or nothing: it numbers its own name
// beside the host's reservation or writes elsewhere, it goes silent, the page's word on a file
// comes late, the engine ends while a file's place is found, and the window closes during a save,
// alone or beside another copy of the program that shares the engine's browser process.
#include "downloads_folder.hpp"
#include "engine_downloads.hpp"
#include "environment_options.hpp"
#include "host_harness.hpp"
#include "page_saves.hpp"
#include "translation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tansy::win32::testing {
namespace {

const std::string kKey = bytes_of(1000, 1);
const std::string kUser = bytes_of(64, 2);

// A desktop whose screen reader's notifications the test hears.
struct Listening {
    Listening() { desktop.notifications = notifications.raise(); }
    HeardNotifications notifications;
    Desktop desktop = system_desktop();
};

std::size_t buttons_in_bar(HWND main) {
    const HWND bar = shown_notice(main);
    return bar ? buttons_of(bar).size() : 0;
}

// A folder of the test's own beside the Downloads folder, gone with what is in it afterwards.
class OtherFolder {
  public:
    OtherFolder() {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        m_path = std::wstring(temp) + L"tansy-elsewhere-" + std::to_wstring(GetTickCount64());
        std::filesystem::create_directories(m_path);
    }
    ~OtherFolder() {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    OtherFolder(const OtherFolder&) = delete;
    OtherFolder& operator=(const OtherFolder&) = delete;
    const std::wstring& path() const { return m_path; }
    bool empty() const {
        std::error_code error;
        return std::filesystem::is_empty(m_path, error);
    }

  private:
    std::wstring m_path;
};

// The engine may write the file elsewhere than at the path the host gave it: the file it reports,
// at completion, is the one that takes the name, and only when it holds every byte the engine
// received and announced, and the bar says where it is, with its button. Otherwise the file is
// told as not saved, with no button, and nothing of it stays, the empty reservation included.
TEST(SaveEndings, OnlyTheFileTheEngineReportsWholeIsPublished) {
    const OtherFolder elsewhere;
    const struct {
        const char* name;
        PageFile file;
        bool saved;
    } cases[] = {
        {"numbered beside the reservation",
         {.name = L"Key.sav", .bytes = kKey, .landing = DownloadPlan::Landing::numbered},
         true},
        {"written in another folder",
         {.name = L"Key.sav",
          .bytes = kKey,
          .landing = DownloadPlan::Landing::moved,
          .moved_to = elsewhere.path()},
         true},
        {"shorter than announced", {.name = L"Key.sav", .bytes = kKey, .announced = 2000}, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const DownloadsFolder folder;
        const auto state = std::make_shared<EngineState>();
        EXPECT_EQ(
            run_with_double(
                state,
                [&](HWND main, HWND, Events& events) {
                    const auto downloads = save(events, {each.file});
                    ASSERT_TRUE(pump_until([&] { return ended(downloads); }));
                    if (each.saved) {
                        ASSERT_TRUE(pump_until([&] { return landed(folder, {"Key.sav"}); }));
                        pump_until([] { return false; }, 300);
                        expect_files(folder, {{"Key.sav", kKey}});
                        EXPECT_EQ(bar_text(main), where(folder, {"Key.sav"}));
                        EXPECT_EQ(buttons_in_bar(main), 1u);
                        return;
                    }
                    const std::string told =
                        fill(tr("Could not save {files}: the page handed over bytes that do not "
                                "fit the file."),
                             {{"files", "Key.sav"}}) +
                        " " + tr("Save again.");
                    EXPECT_TRUE(pump_until([&] { return bar_text(main) == told; }))
                        << bar_text(main);
                    EXPECT_EQ(buttons_in_bar(main), 0u);
                    pump_until([] { return false; }, 300);
                    expect_files(folder, {});
                }),
            0);
        EXPECT_TRUE(elsewhere.empty());
    }
}

// The tracker reports StateChanged missing (after a navigation, for a file another program holds,
// once the starting page is gone). A download that moves no byte and no state for the stall time
// fails and is told, leaving nothing; one whose every byte is there is finished, and the bar says
// where it is, with its button.
TEST(SaveEndings, ASilentDownloadEndsAfterTheStallTime) {
    const HostSettings settings{.save_stall = std::chrono::milliseconds(2000)};
    for (const auto silence : {DownloadPlan::Silence::midway, DownloadPlan::Silence::at_end}) {
        SCOPED_TRACE(static_cast<int>(silence));
        const DownloadsFolder folder;
        const auto state = std::make_shared<EngineState>();
        EXPECT_EQ(
            run_with_double(
                state,
                [&](HWND main, HWND, Events& events) {
                    save(events, {{.name = L"Key.sav",
                                   .bytes = kKey,
                                   .pieces = 4,
                                   .pause = 20,
                                   .silence = silence}});
                    const std::string saving = fill(tr("Saving {file}…"), {{"file", "Key.sav"}});
                    ASSERT_TRUE(pump_until([&] { return bar_text(main) == saving; }));
                    // Not before its time.
                    pump_until([] { return false; }, 800);
                    EXPECT_EQ(bar_text(main), saving);
                    if (silence == DownloadPlan::Silence::at_end) {
                        EXPECT_TRUE(pump_until(
                            [&] { return bar_text(main) == where(folder, {"Key.sav"}); }, 4000))
                            << bar_text(main);
                        EXPECT_EQ(buttons_in_bar(main), 1u);
                        expect_files(folder, {{"Key.sav", kKey}});
                        return;
                    }
                    const std::string told =
                        fill(tr("Could not save {files}: the page sent nothing more for "
                                "{seconds} seconds, so the save was given up."),
                             {{"files", "Key.sav"}, {"seconds", "2"}}) +
                        " " + tr("Save again.");
                    EXPECT_TRUE(pump_until([&] { return bar_text(main) == told; }, 4000))
                        << bar_text(main);
                    EXPECT_EQ(buttons_in_bar(main), 0u);
                    pump_until([] { return false; }, 300);
                    expect_files(folder, {});
                },
                std::nullopt, SW_SHOWNORMAL, system_desktop(), settings),
            0);
    }
}

// The page's word on a file may reach the host after the engine has started the file's download
// and the host has stopped waiting for it, even after the file has landed: it belongs to that
// file, whenever it comes, and is not taken for a download that never starts.
TEST(SaveEndings, ALateWordFromThePageMatchesItsFile) {
    const DownloadsFolder folder;
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(
        run_with_double(
            state,
            [&](HWND main, HWND, Events& events) {
                std::vector<std::wstring> words;
                // One lands at once, the other is still being written when the words come.
                save(events, {{L"Key.sav", kKey}, {L"user.dat", kUser, 10, 250}}, Word::never,
                     &words);
                pump_until([] { return false; }, 1500);
                for (const std::wstring& word : words) events.web_message(kPage, word);
                ASSERT_TRUE(pump_until([&] { return landed(folder, {"Key.sav", "user.dat"}); }));
                // Longer than a file that the page announced has for its download.
                pump_until([] { return false; }, 11000);
                EXPECT_EQ(bar_text(main).find("Could not save"), std::string::npos)
                    << bar_text(main);
                expect_files(folder, {{"Key.sav", kKey}, {"user.dat", kUser}});
            }),
        0);
}

// The engine's browser process ends while a file's place is found, before the engine tells of its
// end: the engine refuses the path it is given. That is the engine's end, told as such (and to
// screen readers, once), not a fault that ends the program; the web view is made again once the
// engine tells its end.
TEST(SaveEndings, AnEngineEndingWhileAFilesPlaceIsFoundIsNoFault) {
    const DownloadsFolder folder;
    const Listening listening;
    const auto state = std::make_shared<EngineState>();
    const auto [code, errors] = run_program(
        state,
        [&](HWND main, HWND, Events& events) {
            save(events, {{L"Key.sav", kKey}});
            events.browser_process_ends_untold();
            const std::string told =
                fill(tr("Could not save {files}: the page stopped before the save had finished."),
                     {{"files", "Key.sav"}});
            EXPECT_TRUE(pump_until([&] { return bar_text(main).find(told) != std::string::npos; }))
                << bar_text(main);
            EXPECT_EQ(buttons_in_bar(main), 0u);
            ASSERT_EQ(listening.notifications.heard().size(), 1u);
            EXPECT_NE(listening.notifications.heard()[0].text.find(told), std::string::npos);
            EXPECT_EQ(listening.notifications.heard()[0].kind, kNotificationActionAborted);
            events.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
            EXPECT_TRUE(pump_until([&] {
                return count(state->log, "CreateCoreWebView2EnvironmentWithOptions") == 2;
            }));
            pump_until([] { return false; }, 300);
            expect_files(folder, {});
        },
        make_engine(state), listening.desktop);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(errors, "");
}

// Closing the window during a save cancels its downloads and waits for the engine to say they
// stopped before the web view goes; the engine's browser process lives on when another copy of the
// program uses it, and a download left running would land. A file being given its name (held a
// moment by a virus scanner) gets it before the program ends. Nothing else stays in the folder.
// Each save's end is still told, once, to screen readers: where the file is when it landed.
TEST(SaveEndings, ClosingTheWindowDuringASaveLeavesNothingBehind) {
    const struct {
        const char* name;
        bool shared_browser;
        PageFile file;
        std::map<std::string, std::string> left;
    } cases[] = {
        {"alone", false, {L"Key.sav", kKey, 10, 100}, {}},
        {"beside a copy sharing the browser process", true, {L"Key.sav", kKey, 10, 100}, {}},
        {"while being given its name",
         true,
         {.name = L"Key.sav", .bytes = kKey, .scanned_for = 700},
         {{"Key.sav", kKey}}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const DownloadsFolder folder;
        const Listening listening;
        const auto state = std::make_shared<EngineState>();
        state->shared_browser = each.shared_browser;
        EXPECT_EQ(run_with_double(
                      state,
                      [&](HWND main, HWND, Events& events) {
                          const auto downloads = save(events, {each.file});
                          if (each.file.scanned_for > 0) {
                              ASSERT_TRUE(pump_until([&] { return ended(downloads); }));
                          } else {
                              pump_until([] { return false; }, 300);
                              ASSERT_FALSE(ended(downloads));
                          }
                          PostMessageW(main, WM_CLOSE, 0, 0);
                      },
                      std::nullopt, SW_SHOWNORMAL, listening.desktop),
                  0);
        const std::vector<Notification>& heard = listening.notifications.heard();
        ASSERT_EQ(heard.size(), 1u);
        if (each.left.empty()) {
            EXPECT_EQ(heard[0].kind, kNotificationActionAborted) << heard[0].text;
        } else {
            EXPECT_EQ(heard[0].text, where(folder, {"Key.sav"}));
            EXPECT_EQ(heard[0].kind, kNotificationActionCompleted);
        }
        // Whatever the program left to itself would go on, or stay, now.
        expect_files(folder, each.left);
        pump_until([] { return false; }, 1500);
        expect_files(folder, each.left);
        if (each.file.scanned_for == 0) {
            const auto cancelled = std::ranges::find(state->log, "Cancel download");
            EXPECT_LT(cancelled, std::ranges::find(state->log, "Close"));
        }
    }
}

}  // namespace
}  // namespace tansy::win32::testing
