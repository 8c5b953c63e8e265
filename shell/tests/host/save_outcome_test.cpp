// How a save ends in the real program: with one message that says where the files are and a
// button, reached with Tab from the page, that shows them in the file manager (through the file
// managers' interface on the session bus, or with the desktop's handler for folders where none
// answers there); the message goes by itself, but not while the pointer or the keyboard is on it.
// A second save's numbered names come with what to copy under which name; a failed save takes the
// page's own "saved" back. Each end is announced to screen readers once.
#include "page_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <fstream>
#include <thread>

namespace tansy::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPageSaved = "✅ 파일 저장 완료! 게임 폴더에 덮어쓰세요";

// A file manager on the test's bus that says what it was asked to show.
class FileManagerStandIn {
  public:
    explicit FileManagerStandIn(const PrivateBus& bus)
        : m_process({TANSY_FILE_MANAGER}, bus.env()) {
        EXPECT_EQ(m_process.read_line(30s), "owned");
    }
    // The next call it answered: "ShowItems <uri> <uri>".
    std::optional<std::string> next_call() { return m_process.read_line(30s); }

  private:
    Process m_process;
};

// The address of a local file as GLib writes it (only spaces need escaping here).
std::string uri_of(const fs::path& path) {
    std::string uri = "file://";
    for (const char c : path.string()) uri += c == ' ' ? std::string("%20") : std::string(1, c);
    return uri;
}

class SaveOutcomes : public PageTest {
  protected:
    // The program on `bus`, its word of where saved files are shown for `shown_for`.
    Driver& start(const PrivateBus& bus, std::chrono::milliseconds shown_for = 3s) {
        env.vars["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
        m_driver.emplace(env, std::vector<std::string>{"--save-end-shown-for",
                                                       std::to_string(shown_for.count())});
        m_window = open(*m_driver);
        choose_through_the_file_input(*m_driver, m_window,
                                      {saves() / "Key.sav", saves() / "user.dat"});
        return *m_driver;
    }

    // Saves with a real click and returns the bar's message once it says `starts_with`.
    nlohmann::json save_until(const std::string& starts_with) {
        click(*m_driver, m_window, "#saveBtn");
        return message_until(starts_with);
    }

    nlohmann::json message_until(const std::string& starts_with) {
        nlohmann::json notices;
        nlohmann::json found;
        EXPECT_TRUE(eventually(
            [&] {
                notices = m_driver->send("notices").value;
                for (const auto& message : notices["messages"]) {
                    if (message["text"].get<std::string>().starts_with(starts_with)) {
                        found = message;
                        return true;
                    }
                }
                return false;
            },
            60s))
            << starts_with << ": " << notices;
        return found;
    }

    // A real click on the bar's button `label`, once the bar is in place.
    void press(std::string_view label) {
        nlohmann::json middle;
        ASSERT_TRUE(eventually([&] {
            middle = m_driver->send("notice-button " + std::string(label)).value;
            return middle.is_array();
        })) << label;
        const Geometry origin = x.geometry(m_window);
        x.click(origin.x + static_cast<int>(middle[0].get<double>()),
                origin.y + static_cast<int>(middle[1].get<double>()));
    }

    bool bar_visible() { return m_driver->send("notices").value["visible"] == true; }

    std::optional<Driver> m_driver;
    XWindow m_window = 0;
};

// A save that kept its names says where the files are, and its button shows them selected; the
// page keeps the keyboard and its own notice. The message stays while the pointer is on it and
// goes by itself once the pointer has left.
TEST_F(SaveOutcomes, ASaveSaysWhereTheFilesAreAndShowsThemSelected) {
    const PrivateBus bus;
    FileManagerStandIn file_manager(bus);
    const Announcements announcements(env);
    start(bus);

    const std::string where = "Key.sav and user.dat are in Downloads.\n" + env.downloads().string();
    const nlohmann::json message = save_until(where);
    EXPECT_EQ(message["kind"], "info");
    EXPECT_EQ(message["text"], where);
    EXPECT_EQ(
        message["choices"],
        (nlohmann::json{{{"label", "Show in folder"}, {"focusable", true}, {"focused", false}}}));
    EXPECT_EQ(m_driver->js("const t = document.getElementById('toast');"
                           "return [t.textContent, t.classList.contains('show')];"),
              (nlohmann::json{kPageSaved, true}));

    press("Show in folder");
    EXPECT_EQ(file_manager.next_call(), "ShowItems " + uri_of(env.downloads() / "Key.sav") + " " +
                                            uri_of(env.downloads() / "user.dat"));
    // The pointer is on the bar: the message outlasts its time there.
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(message_until(where)["text"], where);
    const Geometry area = x.geometry(m_window);
    x.move_pointer(area.x + area.width / 2, area.y + area.height - 20);
    const auto left = Clock::now();
    EXPECT_TRUE(eventually([&] { return !bar_visible(); }, 20s));
    EXPECT_GE(Clock::now() - left, 2s) << "its time is counted afresh once the pointer leaves";

    const nlohmann::json heard = announcements.heard();
    ASSERT_EQ(heard.size(), 1u) << heard;
    EXPECT_EQ(heard[0]["text"], where);
    EXPECT_EQ(heard[0]["priority"], 1);
}

// Tab from the page's last control reaches the bar's button, Enter presses it, and the message
// stays while the keyboard is on it; Tab takes the keyboard round to the page, and Shift+Tab from
// the page's first control comes back to the button.
TEST_F(SaveOutcomes, TheKeyboardReachesTheButtonWithTabFromThePage) {
    const PrivateBus bus;
    FileManagerStandIn file_manager(bus);
    start(bus, 5s);
    const std::string where = "Key.sav and user.dat are in Downloads.";
    const auto on_button = [&] {
        nlohmann::json message;
        const bool focused = eventually([&] {
            message = message_until(where);
            return message["choices"][0]["focused"] == true;
        });
        EXPECT_TRUE(focused) << message;
        return focused;
    };
    const auto active_element = [&] {
        return m_driver->js("return document.activeElement && document.activeElement.id;");
    };
    save_until(where);
    m_driver->js("document.getElementById('saveBtn').focus();");
    x.key("Tab");
    ASSERT_TRUE(on_button());
    x.key("Return");
    EXPECT_EQ(file_manager.next_call(), "ShowItems " + uri_of(env.downloads() / "Key.sav") + " " +
                                            uri_of(env.downloads() / "user.dat"));
    std::this_thread::sleep_for(6s);
    EXPECT_TRUE(bar_visible()) << "it went while the keyboard was on it";

    x.key("Tab");
    x.key("Tab");
    EXPECT_TRUE(eventually([&] { return active_element() == "dropZone"; }, 10s))
        << active_element();
    x.key("Tab", {"Shift_L"});
    EXPECT_TRUE(on_button());
    x.key("Tab");
    EXPECT_TRUE(eventually([&] { return !bar_visible(); }, 30s));
}

// With a button on each of two messages, Tab from the page goes to the first, Tab again to the
// second and then round to the page, and Shift+Tab from the page's first control comes back to the
// second: one step each time, wherever the engine hands the keyboard on itself.
TEST_F(SaveOutcomes, TabGoesThroughEveryButtonOnTheBarInTurn) {
    const PrivateBus bus;
    start(bus, 120s);
    save_until("Key.sav and user.dat are in Downloads.");
    save_until("Key.sav was saved as Key (1).sav");
    // Which message's button has the keyboard, once a key has had all its effects.
    const auto focused_after = [&](bool shift) {
        if (shift) {
            x.key("Tab", {"Shift_L"});
        } else {
            x.key("Tab");
        }
        std::this_thread::sleep_for(500ms);
        const nlohmann::json notices = m_driver->send("notices").value;
        nlohmann::json focused = nlohmann::json::array();
        for (const auto& message : notices["messages"]) {
            focused.push_back(message["choices"][0]["focused"]);
        }
        return focused;
    };
    m_driver->js("document.getElementById('saveBtn').focus();");
    EXPECT_EQ(focused_after(false), (nlohmann::json{true, false}));
    EXPECT_EQ(focused_after(false), (nlohmann::json{false, true}));
    EXPECT_EQ(focused_after(false), (nlohmann::json{false, false}));
    EXPECT_EQ(focused_after(false), (nlohmann::json{false, false}));
    EXPECT_EQ(m_driver->js("return document.activeElement && document.activeElement.id;"),
              "dropZone");
    EXPECT_EQ(focused_after(true), (nlohmann::json{false, true}));
}

// With no file manager on the bus, the folder opens with the desktop's handler for folders; with
// none there either, the bar says that the folder could not be opened.
TEST_F(SaveOutcomes, WithoutAFileManagerTheFolderOpensWithTheDesktopsHandler) {
    const fs::path home = env.home.path();
    const fs::path opened = home / "opened";
    {
        std::ofstream script(home / "open-folder");
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
    }
    fs::permissions(home / "open-folder", fs::perms::owner_all);
    fs::create_directories(home / ".local/share/applications");
    std::ofstream(home / ".local/share/applications/tansy-test-folders.desktop")
        << "[Desktop Entry]\nType=Application\nName=Folders\nExec="
        << (home / "open-folder").string() << " %u\nMimeType=inode/directory;\n";
    std::ofstream(home / ".config/mimeapps.list")
        << "[Default Applications]\ninode/directory=tansy-test-folders.desktop\n";

    const PrivateBus bus;
    start(bus);
    save_until("Key.sav and user.dat are in Downloads.");
    press("Show in folder");
    // As the handler's desktop entry asks, an address or, for a local folder, its path.
    EXPECT_TRUE(eventually([&] {
        const std::string told = read_file(opened);
        return told == uri_of(env.downloads()) + "\n" || told == env.downloads().string() + "\n";
    })) << read_file(opened);
}

TEST_F(SaveOutcomes, AFolderNothingCanOpenIsTold) {
    // No application at all: the system's folders are out of sight.
    fs::create_directories(env.home.path() / "no-applications");
    env.vars["XDG_DATA_DIRS"] = (env.home.path() / "no-applications").string();
    env.vars["GSETTINGS_SCHEMA_DIR"] = "/usr/share/glib-2.0/schemas";
    const PrivateBus bus;
    start(bus);
    save_until("Key.sav and user.dat are in Downloads.");
    press("Show in folder");
    const nlohmann::json told =
        message_until("Could not open " + env.downloads().string() + " in the file manager: ");
    EXPECT_EQ(told["kind"], "problem");
}

// A second save lands under numbered names: the message says so, which file to copy under which
// name, a line each, and stays until it is put away. Each end is one announcement.
TEST_F(SaveOutcomes, ASecondSaveSaysWhatToCopyUnderWhichNameAndStays) {
    const PrivateBus bus;
    FileManagerStandIn file_manager(bus);
    const Announcements announcements(env);
    start(bus, 1s);
    save_until("Key.sav and user.dat are in Downloads.");
    EXPECT_TRUE(eventually([&] { return !bar_visible(); }, 20s));

    const nlohmann::json second = save_until("Key.sav was saved as Key (1).sav");
    const std::string folder = env.downloads().string();
    EXPECT_EQ(second["text"],
              "Key.sav was saved as Key (1).sav in " + folder +
                  ", since a file named Key.sav is already there. user.dat was saved as user "
                  "(1).dat in " +
                  folder +
                  ", since a file named user.dat is already there.\n"
                  "Copy Key (1).sav into the game's folder as Key.sav.\n"
                  "Copy user (1).dat into the game's folder as user.dat.");
    EXPECT_EQ(second["choices"][0]["label"], "Show in folder");
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(bar_visible());
    press("Show in folder");
    EXPECT_EQ(file_manager.next_call(), "ShowItems " + uri_of(env.downloads() / "Key (1).sav") +
                                            " " + uri_of(env.downloads() / "user (1).dat"));

    const nlohmann::json heard = announcements.heard();
    ASSERT_EQ(heard.size(), 2u) << heard;
    EXPECT_EQ(heard[1]["text"], second["text"]);
    EXPECT_EQ(heard[1]["priority"], 1);
    EXPECT_EQ(heard[1]["by"], "GtkRevealer");
}

// A save that fails is told in the bar alone: the page's own "saved", shown as the files were
// handed over, slides away and leaves no words behind. It is announced once, urgently.
TEST_F(SaveOutcomes, AFailedSaveTakesThePagesSavedNoticeBack) {
    const Tmpfs read_only(env.downloads(), "size=1m", MS_RDONLY);
    if (!read_only.mounted()) {
        GTEST_SKIP() << "cannot mount a file system here (" << read_only.why_not()
                     << "); the tests run as root in CI";
    }
    const PrivateBus bus;
    const Announcements announcements(env);
    start(bus);
    const nlohmann::json failed = save_until("Could not save Key.sav and user.dat in ");
    EXPECT_EQ(failed["kind"], "problem");
    EXPECT_EQ(failed["choices"], nlohmann::json::array()) << "no file landed to be shown";
    wait_for(*m_driver,
             "(() => { const t = document.getElementById('toast');"
             "return !t.classList.contains('show') && t.textContent === ''; })()");
    std::this_thread::sleep_for(1s);
    const nlohmann::json heard = announcements.heard();
    ASSERT_EQ(heard.size(), 1u) << heard;
    EXPECT_EQ(heard[0]["text"], failed["text"]);
    EXPECT_EQ(heard[0]["priority"], 2);
}

}  // namespace
}  // namespace tansy::test
