// The page's saves on Windows, with the engine's double carrying out the downloads as the runtime
// is documented to: where each file lands and under which name, what the bar over the page says of
// it, and that nothing but whole files is ever left in the Downloads folder.
#include "downloads.hpp"
#include "downloads_folder.hpp"
#include "engine_downloads.hpp"
#include "environment_options.hpp"
#include "host_harness.hpp"
#include "page_saves.hpp"
#include "translation.hpp"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tansy::win32::testing {
namespace {

const std::string kKey = bytes_of(1000, 1);
const std::string kUser = bytes_of(64, 2);

// What the page hands out lands in the Downloads folder under the loaded names, whole, with the
// engine's flyout hidden, and the bar says where they are. The host knows the page's names
// whenever the page's word reaches it, and takes the engine's otherwise (each file then a save of
// its own).
TEST(Saves, ASaveLandsWholeUnderTheLoadedNames) {
    for (const Word word : {Word::before, Word::after, Word::never}) {
        SCOPED_TRACE(static_cast<int>(word));
        const DownloadsFolder folder;
        const auto state = std::make_shared<EngineState>();
        EXPECT_EQ(run_with_double(
                      state,
                      [&](HWND main, HWND, Events& events) {
                          const auto downloads =
                              save(events, {{L"Key.sav", kKey}, {L"user.dat", kUser}}, word);
                          ASSERT_EQ(downloads.size(), 2u);
                          ASSERT_TRUE(pump_until([&] {
                              const auto files = folder.files();
                              return ended(downloads) && files.contains("Key.sav") &&
                                     files.contains("user.dat");
                          }));
                          pump_until([] { return false; }, 300);
                          expect_files(folder, {{"Key.sav", kKey}, {"user.dat", kUser}});
                          for (const auto& download : downloads) {
                              EXPECT_EQ(download->state, COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
                              EXPECT_FALSE(download->flyout);
                              EXPECT_FALSE(download->asked_where);
                          }
                          EXPECT_EQ(bar_text(main), word == Word::never
                                                        ? where(folder, {"Key.sav"}) + "\n" +
                                                              where(folder, {"user.dat"})
                                                        : where(folder, {"Key.sav", "user.dat"}));
                      }),
                  0);
    }
}

// A "Block" of the page's second download, kept in the profile by an earlier build, would hold
// user.dat back for good while the page says it was saved: the program lifts it at start.
TEST(Saves, ABlockOfTheSecondFileKeptFromAnEarlierRunIsLifted) {
    const DownloadsFolder folder;
    const auto state = std::make_shared<EngineState>();
    state->permissions[{L"http://tansy.localhost",
                        COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS}] =
        COREWEBVIEW2_PERMISSION_STATE_DENY;
    const auto save_both = [&](HWND, HWND, Events& events) {
        const auto downloads = save(events, {{L"Key.sav", kKey}, {L"user.dat", kUser}});
        ASSERT_TRUE(downloads[1]);
        ASSERT_TRUE(pump_until([&] { return folder.files().contains("user.dat"); }));
    };
    EXPECT_EQ(run_with_double(state, save_both), 0);
    EXPECT_EQ(count(state->log,
                    "SetPermissionState(" +
                        std::to_string(COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS) +
                        ", http://tansy.localhost, " +
                        std::to_string(COREWEBVIEW2_PERMISSION_STATE_ALLOW) + ")"),
              1u);
}

// A name that is taken gives the numbered one, never replacing the file there, and the bar names
// the file as it landed: the user goes looking for the name the page showed.
TEST(Saves, ATakenNameLandsNumberedAndTheBarSaysSo) {
    const DownloadsFolder folder;
    folder.put(L"Key.sav", "older");
    const auto state = std::make_shared<EngineState>();
    const auto save_twice = [&](HWND main, HWND, Events& events) {
        const auto taken = [&](const char* name, const char* landed) {
            return fill(tr("{name} was saved as {landed} in {folder}, since a file "
                           "named {name} is already there."),
                        {{"name", name}, {"landed", landed}, {"folder", folder.text()}});
        };
        const auto first = save(events, {{L"Key.sav", kKey}, {L"user.dat", kUser}});
        const std::vector<std::string> first_names = {"Key (1).sav", "user.dat"};
        ASSERT_TRUE(pump_until([&] { return landed(folder, first_names); }));
        ASSERT_TRUE(pump_until([&] { return !bar_text(main).empty(); }));
        EXPECT_EQ(bar_text(main), taken("Key.sav", "Key (1).sav") + " " +
                                      fill(tr("{file} was saved in {folder}."),
                                           {{"file", "user.dat"}, {"folder", folder.text()}}) +
                                      "\n" + copy("Key (1).sav", "Key.sav") + "\n" +
                                      copy("user.dat", "user.dat"));

        // And again: the second save lands beside the first, and says so.
        click(shown_notice(main));
        const auto second = save(events, {{L"Key.sav", kUser}, {L"user.dat", kKey}});
        const std::vector<std::string> second_names = {"Key (2).sav", "user (1).dat"};
        ASSERT_TRUE(pump_until([&] { return landed(folder, second_names); }));
        ASSERT_TRUE(pump_until([&] { return !bar_text(main).empty(); }));
        EXPECT_EQ(bar_text(main),
                  taken("Key.sav", "Key (2).sav") + " " + taken("user.dat", "user (1).dat") + "\n" +
                      copy("Key (2).sav", "Key.sav") + "\n" + copy("user (1).dat", "user.dat"));
    };
    EXPECT_EQ(run_with_double(state, save_twice), 0);
    expect_files(folder, {{"Key.sav", "older"},
                          {"Key (1).sav", kKey},
                          {"user.dat", kUser},
                          {"Key (2).sav", kUser},
                          {"user (1).dat", kKey}});
}

// A Downloads folder that is missing is made. One that cannot be (something else holds its name,
// a share that went away) fails the save with the folder and the reason, at once: the engine never
// gets to ask the user where to put the files, after the page said they were saved.
TEST(Saves, AMissingDownloadsFolderIsMadeAndOneThatCannotBeIsToldAtOnce) {
    {
        const DownloadsFolder folder;
        folder.remove();
        const auto state = std::make_shared<EngineState>();
        const auto save_both = [&](HWND, HWND, Events& events) {
            save(events, {{L"Key.sav", kKey}, {L"user.dat", kUser}});
            const std::vector<std::string> names = {"Key.sav", "user.dat"};
            ASSERT_TRUE(pump_until([&] { return landed(folder, names); }));
        };
        EXPECT_EQ(run_with_double(state, save_both), 0);
        expect_files(folder, {{"Key.sav", kKey}, {"user.dat", kUser}});
    }
    {
        const DownloadsFolder folder;
        folder.remove();
        std::ofstream(std::filesystem::path(folder.path())) << "not a folder";
        const auto state = std::make_shared<EngineState>();
        EXPECT_EQ(
            run_with_double(
                state,
                [&](HWND main, HWND, Events& events) {
                    const auto downloads = save(events, {{L"Key.sav", kKey}, {L"user.dat", kUser}});
                    ASSERT_TRUE(pump_until([&] { return !bar_text(main).empty(); }));
                    const std::string text = bar_text(main);
                    const std::string start =
                        fill(tr("Could not save {files} in {folder}: {reason}."),
                             {{"files", "Key.sav and user.dat"},
                              {"folder", folder.text()},
                              {"reason", ""}});
                    EXPECT_TRUE(text.starts_with(start.substr(0, start.size() - 1))) << text;
                    EXPECT_TRUE(text.ends_with(tr("Fix the cause, then save again."))) << text;
                    EXPECT_TRUE(ended(downloads));
                    for (const auto& download : downloads) {
                        EXPECT_EQ(download->reason,
                                  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
                        EXPECT_FALSE(download->asked_where);
                    }
                    EXPECT_EQ(count(state->log, "Save As dialog"), 0u);
                }),
            0);
        std::error_code error;
        EXPECT_TRUE(std::filesystem::is_regular_file(folder.path(), error));
    }
}

// The engine interrupts the second file of a save: the bar names that file alone, with the folder,
// the reason in words and what to do, and says where the first one landed. Nothing of the second
// stays in the folder.
TEST(Saves, AnInterruptedSecondFileIsToldAndOnlyIt) {
    const struct {
        COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason;
        const char* words;
        const char* what_to_do;
    } cases[] = {
        {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE, "the disk is full",
         "Free some space there, then save again."},
        {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED,
         "the folder does not let the file be written",
         "Make the folder writable (or choose another download folder in your desktop's "
         "settings), then save again."},
        {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_MALICIOUS,
         "a virus scanner took the file for a threat", "Fix the cause, then save again."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.words);
        const DownloadsFolder folder;
        const auto state = std::make_shared<EngineState>();
        EXPECT_EQ(run_with_double(
                      state,
                      [&](HWND main, HWND, Events& events) {
                          const auto downloads =
                              save(events,
                                   {{L"Key.sav", kKey}, {L"user.dat", kUser, 4, 20, each.reason}});
                          ASSERT_TRUE(pump_until([&] { return !bar_text(main).empty(); }));
                          EXPECT_EQ(bar_text(main),
                                    fill(tr("Could not save {files} in {folder}: {reason}."),
                                         {{"files", "user.dat"},
                                          {"folder", folder.text()},
                                          {"reason", tr(each.words)}}) +
                                        " " + tr(each.what_to_do) + " " +
                                        fill(tr("{file} was saved in {folder}."),
                                             {{"file", "Key.sav"}, {"folder", folder.text()}}));
                          // A failure stays until the user puts it away.
                          pump_until([] { return false; }, 300);
                          EXPECT_FALSE(bar_text(main).empty());
                          EXPECT_TRUE(downloads[1]->cancelled);
                      }),
                  0);
        expect_files(folder, {{"Key.sav", kKey}});
    }
}

// A save that runs longer than half a second shows which file it writes and how far it is, then
// where the file is, for a while; the file is never under its name before it is whole.
TEST(Saves, ASlowSaveShowsItsProgressThenThatItIsDone) {
    const DownloadsFolder folder;
    const std::string large = bytes_of(std::size_t{4} << 20, 3);
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(
                  state,
                  [&](HWND main, HWND, Events& events) {
                      save(events, {{L"Key.sav", large, 12, 120}});
                      ASSERT_TRUE(pump_until([&] { return !bar_text(main).empty(); }));
                      EXPECT_EQ(bar_text(main), fill(tr("Saving {file}…"), {{"file", "Key.sav"}}));
                      const HWND bar = shown_notice(main);
                      const HWND progress = FindWindowExW(bar, nullptr, PROGRESS_CLASSW, nullptr);
                      ASSERT_NE(progress, nullptr);
                      EXPECT_TRUE(IsWindowVisible(progress));
                      const LRESULT early = SendMessageW(progress, PBM_GETPOS, 0, 0);
                      EXPECT_FALSE(folder.files().contains("Key.sav"));
                      ASSERT_TRUE(pump_until([&] {
                          return IsWindow(progress) &&
                                 SendMessageW(progress, PBM_GETPOS, 0, 0) > early;
                      }));

                      const std::string done = where(folder, {"Key.sav"});
                      ASSERT_TRUE(pump_until([&] { return bar_text(main) == done; }));
                      EXPECT_FALSE(IsWindow(progress));
                      expect_files(folder, {{"Key.sav", large}});
                  }),
              0);
}

// The name the engine writes the file under is hidden, as its name says, from Explorer too; what
// lands under the file's own name is not.
TEST(Saves, TheReservationIsHiddenAndTheSavedFileIsNot) {
    const DownloadsFolder folder;
    const auto state = std::make_shared<EngineState>();
    const auto hidden = [&](const wchar_t* name) {
        const DWORD attributes = GetFileAttributesW((folder.path() + L"\\" + name).c_str());
        EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << narrow(name);
        return (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    };
    EXPECT_EQ(
        run_with_double(
            state,
            [&](HWND, HWND, Events& events) {
                save(events, {{L"Key.sav", kKey, 6, 150}});
                ASSERT_TRUE(pump_until([&] { return folder.files().contains(".Key.sav.part"); }));
                EXPECT_TRUE(hidden(L".Key.sav.part"));
                ASSERT_TRUE(pump_until([&] { return landed(folder, {"Key.sav"}); }));
                EXPECT_FALSE(hidden(L"Key.sav"));
            }),
        0);
}

// The engine's browser process ends during a save, however the engine tells it: the file is told
// as not saved, and what was reserved for it goes.
TEST(Saves, ASaveWhoseEngineEndedIsTold) {
    const struct {
        const char* name;
        std::function<void(Events&)> end;
    } cases[] = {
        {"view alone",
         [](Events& events) {
             events.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
         }},
        {"environment alone",
         [](Events& events) {
             events.browser_process_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
         }},
        {"environment, then view", [](Events& events) { events.browser_process_failed(true); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const DownloadsFolder folder;
        const auto state = std::make_shared<EngineState>();
        EXPECT_EQ(run_with_double(
                      state,
                      [&](HWND main, HWND, Events& events) {
                          const auto downloads = save(events, {{L"Key.sav", kKey, 10, 100}});
                          ASSERT_TRUE(pump_until([&] { return downloads[0]->result_path != L""; }));
                          each.end(events);
                          const std::string told = fill(
                              tr("Could not save {files}: the page stopped before the save had "
                                 "finished."),
                              {{"files", "Key.sav"}});
                          ASSERT_TRUE(pump_until(
                              [&] { return bar_text(main).find(told) != std::string::npos; }));
                          // Told once, though the engine told its end twice.
                          const std::string text = bar_text(main);
                          EXPECT_EQ(text.find(told), text.rfind(told));
                          // What the engine had begun to write goes too, once its process ended.
                          pump_until([] { return false; }, 300);
                          expect_files(folder, {});
                      }),
                  0);
    }
}

// The engine holds back a save's second download (a "Block" it keeps whatever the program asks,
// by a policy, say): the page has said the save is done, so the bar says that file was not saved.
TEST(Saves, AFileWhoseDownloadNeverStartsIsToldAsNotSaved) {
    const DownloadsFolder folder;
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(
        run_with_double(
            state,
            [&](HWND main, HWND, Events& events) {
                state->permissions[{L"http://tansy.localhost",
                                    COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS}] =
                    COREWEBVIEW2_PERMISSION_STATE_DENY;
                const auto downloads = save(events, {{L"Key.sav", kKey}, {L"user.dat", kUser}});
                ASSERT_TRUE(downloads[0]);
                ASSERT_FALSE(downloads[1]);
                // Meanwhile the save runs, as far as anyone can tell.
                const std::string saving =
                    fill(tr("Saving {files}…"), {{"files", "Key.sav and user.dat"}});
                ASSERT_TRUE(pump_until([&] { return !bar_text(main).empty(); }));
                EXPECT_EQ(bar_text(main), saving);
                ASSERT_TRUE(pump_until([&] { return bar_text(main) != saving; }, 20000));
                EXPECT_EQ(bar_text(main),
                          fill(tr("Could not save {files}: the page could not hand over its bytes "
                                  "({reason})."),
                               {{"files", "user.dat"},
                                {"reason", tr("the web engine did not start its download")}}) +
                              " " + tr("Save again.") + " " +
                              fill(tr("{file} was saved in {folder}."),
                                   {{"file", "Key.sav"}, {"folder", folder.text()}}));
            }),
        0);
}

// Downloads the page does not start are the engine's own, with its flyout, where it puts them.
TEST(Saves, DownloadsThePageDoesNotStartStayTheEngines) {
    const DownloadsFolder folder;
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(state,
                              [&](HWND main, HWND, Events& events) {
                                  const auto download =
                                      events.download({.uri = L"https://example.org/report.pdf",
                                                       .name = L"report.pdf",
                                                       .bytes = kUser});
                                  ASSERT_TRUE(pump_until([&] {
                                      return download->state ==
                                             COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
                                  }));
                                  EXPECT_TRUE(download->flyout);
                                  EXPECT_EQ(download->result_path, folder.path() + L"\\report.pdf");
                                  EXPECT_EQ(bar_text(main), "");
                              }),
              0);
}

}  // namespace
}  // namespace tansy::win32::testing
