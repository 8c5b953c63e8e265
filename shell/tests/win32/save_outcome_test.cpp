// How a save ends on Windows, with the engine's double carrying out the downloads: one message of
// where the files are, with a button that shows them selected in Explorer and that Tab from the
// page reaches; a second save's numbered names with what to copy under which name; a failed save
// that takes the page's own "saved" back; and one announcement to screen readers for each end.
#include "downloads_folder.hpp"
#include "engine_downloads.hpp"
#include "environment_options.hpp"
#include "host_harness.hpp"
#include "page_saves.hpp"
#include "saved_notice.hpp"
#include "translation.hpp"

#include <shlobj.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace tansy::win32::testing {
namespace {

const std::string kKey = bytes_of(1000, 1);
const std::string kUser = bytes_of(64, 2);

// What Explorer was asked to show: each call's folder and the items selected in it.
struct Shown {
    std::wstring folder;
    std::vector<std::wstring> items;
};

std::wstring path_of(PCIDLIST_ABSOLUTE item) {
    wchar_t path[MAX_PATH] = {};
    return SHGetPathFromIDListW(item, path) ? path : L"";
}

class Outcome {
  public:
    Outcome() {
        m_desktop.notifications = m_notifications.raise();
        m_desktop.open_folder_and_select = [this](PCIDLIST_ABSOLUTE folder, UINT count,
                                                  PCUITEMID_CHILD_ARRAY items, DWORD) {
            Shown shown{path_of(folder), {}};
            for (UINT i = 0; i < count; ++i) {
                PIDLIST_ABSOLUTE whole = ILCombine(folder, items[i]);
                shown.items.push_back(path_of(whole));
                ILFree(whole);
            }
            m_shown.push_back(std::move(shown));
            return S_OK;
        };
    }
    Outcome(const Outcome&) = delete;
    Outcome& operator=(const Outcome&) = delete;
    const Desktop& desktop() const { return m_desktop; }
    const std::vector<Notification>& heard() const { return m_notifications.heard(); }
    const std::vector<Shown>& shown() const { return m_shown; }

  private:
    Desktop m_desktop = system_desktop();
    HeardNotifications m_notifications;
    std::vector<Shown> m_shown;
};

// The save's batch, as its first file's word to the host gives it.
int batch_of(const std::vector<std::wstring>& words) {
    return nlohmann::json::parse(narrow(words.at(0)))["tansySave"]["batch"].get<int>();
}

// A save that kept its names says where the files are, announced once and politely; its button,
// which leaves the keyboard in the page as it appears, shows both files selected in their folder,
// and the message stays when it is pressed. Tab from the page's last control reaches the button,
// and Tab from it goes back to the page.
TEST(SaveOutcomes, ASaveSaysWhereTheFilesAreAndShowsThemSelected) {
    const DownloadsFolder folder;
    const std::string saved = where(folder, {"Key.sav", "user.dat"});
    Outcome outcome;
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(
                  state,
                  [&](HWND main, HWND, Events& events) {
                      save(events, {{L"Key.sav", kKey}, {L"user.dat", kUser}});
                      ASSERT_TRUE(pump_until([&] { return bar_text(main) == saved; }))
                          << bar_text(main);
                      const HWND notice = shown_notice(main);
                      const std::vector<HWND> buttons = buttons_of(notice);
                      ASSERT_EQ(buttons.size(), 1u);
                      EXPECT_EQ(narrow(text_of(buttons[0])), tr("Show in folder"));
                      EXPECT_NE(GetFocus(), buttons[0]);
                      EXPECT_FALSE(GetWindowLongPtrW(buttons[0], GWL_STYLE) & BS_DEFPUSHBUTTON);

                      ASSERT_EQ(outcome.heard().size(), 1u);
                      EXPECT_EQ(outcome.heard()[0].text, saved);
                      EXPECT_EQ(outcome.heard()[0].kind, kNotificationActionCompleted);
                      EXPECT_EQ(outcome.heard()[0].processing, kProcessingAll);
                      EXPECT_EQ(outcome.heard()[0].activity, narrow(kNoticeActivity));
                      EXPECT_EQ(outcome.heard()[0].live, 1) << "polite";

                      click(buttons[0]);
                      ASSERT_TRUE(pump_until([&] { return outcome.shown().size() == 1; }));
                      EXPECT_EQ(outcome.shown()[0].folder, folder.path());
                      EXPECT_EQ(outcome.shown()[0].items,
                                (std::vector<std::wstring>{folder.path() + L"\\Key.sav",
                                                           folder.path() + L"\\user.dat"}));
                      EXPECT_EQ(bar_text(main), saved) << "an action leaves its message";

                      // From the page, Tab past its last control: the button; Tab again: the page.
                      EXPECT_TRUE(events.tab_out_of_page(true));
                      EXPECT_EQ(GetFocus(), buttons[0]);
                      press(VK_TAB);
                      EXPECT_EQ(state->log.back(), "MoveFocus(NEXT)");
                      EXPECT_EQ(GetFocus(), state->engine_window);
                      EXPECT_TRUE(events.tab_out_of_page(false));
                      EXPECT_EQ(GetFocus(), buttons[0]);
                      press(VK_ESCAPE);
                      EXPECT_EQ(GetFocus(), state->engine_window);
                      EXPECT_EQ(outcome.heard().size(), 1u);
                  },
                  std::nullopt, SW_SHOWNORMAL, outcome.desktop()),
              0);
}

// With nothing in the bar to reach, Tab goes round the page's own controls, as before.
TEST(SaveOutcomes, WithNothingToReachTabStaysInThePage) {
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(state,
                              [&](HWND, HWND, Events& events) {
                                  EXPECT_FALSE(events.tab_out_of_page(true));
                                  EXPECT_EQ(GetFocus(), state->engine_window);
                              }),
              0);
}

// A second save lands under numbered names: its message says so, with a line a file of what to
// copy under which name, and stays; a save that fails is told urgently and takes the page's own
// word back, in the document and for the save that made it. Each end is one announcement.
TEST(SaveOutcomes, NumberedNamesSayWhatToCopyAndAFailureTakesThePagesWordBack) {
    const DownloadsFolder folder;
    folder.put(L"Key.sav", "older");
    folder.put(L"user.dat", "older");
    Outcome outcome;
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(
                  state,
                  [&](HWND main, HWND, Events& events) {
                      save(events, {{L"Key.sav", kKey}, {L"user.dat", kUser}});
                      ASSERT_TRUE(pump_until([&] { return !bar_text(main).empty(); }));
                      const std::string text = bar_text(main);
                      EXPECT_TRUE(text.ends_with("\n" + copy("Key (1).sav", "Key.sav") + "\n" +
                                                 copy("user (1).dat", "user.dat")))
                          << text;
                      ASSERT_EQ(buttons_of(shown_notice(main)).size(), 1u);
                      ASSERT_EQ(outcome.heard().size(), 1u);
                      EXPECT_EQ(outcome.heard()[0].text, text);
                      EXPECT_EQ(outcome.heard()[0].kind, kNotificationActionCompleted);
                      for (const std::wstring& script : state->executed_scripts) {
                          EXPECT_EQ(script.find(widen(kSaveFailedEvent)), std::wstring::npos);
                      }
                      click(shown_notice(main));

                      std::vector<std::wstring> words;
                      save(events,
                           {{L"Key.sav", kKey},
                            {.name = L"user.dat",
                             .bytes = kUser,
                             .pieces = 2,
                             .interrupt = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE}},
                           Word::before, &words);
                      ASSERT_TRUE(pump_until([&] { return outcome.heard().size() == 2; }));
                      pump_until([] { return false; }, 300);
                      ASSERT_EQ(outcome.heard().size(), 2u);
                      EXPECT_EQ(outcome.heard()[1].text, bar_text(main));
                      EXPECT_EQ(outcome.heard()[1].kind, kNotificationActionAborted);
                      EXPECT_EQ(outcome.heard()[1].processing, kProcessingImportantAll);
                      EXPECT_EQ(outcome.heard()[1].live, 2) << "assertive";
                      // Key.sav landed all the same, and its button shows it.
                      ASSERT_EQ(buttons_of(shown_notice(main)).size(), 1u);
                      const std::wstring withdrawal =
                          widen(save_failed_script("one page", batch_of(words)));
                      EXPECT_EQ(std::count(state->executed_scripts.begin(),
                                           state->executed_scripts.end(), withdrawal),
                                1);
                  },
                  std::nullopt, SW_SHOWNORMAL, outcome.desktop()),
              0);
}

}  // namespace
}  // namespace tansy::win32::testing
