// Saves through the real program: what lands in the download folder, when and under which name,
// what the bar over the page says about it, and what a reload, a close, a quit signal or a page
// of another origin can do to a save.
#include "page_fixture.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace tansy::test {
namespace {

namespace fs = std::filesystem;

class Saves : public PageTest {
  protected:
    // Loads `key` and `dat` through the file chooser, sets money and level, and returns the
    // edited copies the page writes.
    std::pair<std::string, std::string> load(Driver& driver, XWindow window, const std::string& key,
                                             const std::string& dat) {
        write_file(saves() / "Key.sav", key);
        write_file(saves() / "user.dat", dat);
        choose_through_the_file_input(driver, window, {saves() / "Key.sav", saves() / "user.dat"});
        driver.js(R"(
            document.getElementById('money').value = '7654321';
            document.getElementById('level').value = '77';)");
        std::pair<std::string, std::string> expected{key, dat};
        write_i32(expected.first, 0x148, 7654321);
        write_i32(expected.first, 0x2B0, 77);
        write_i32(expected.second, 0x10, 7654321);
        write_i32(expected.second, 0x0c, 77);
        return expected;
    }
};

// Watches the download folder from outside while saves run, as a user copying files would: every
// time a name is there, the file under it is whole, and no other name ever shows.
class FolderWatch {
  public:
    FolderWatch(fs::path folder, std::map<std::string, const std::string*> expected)
        : m_folder(std::move(folder)), m_expected(std::move(expected)), m_thread([this] {
              while (!m_stop) look();
          }) {}
    ~FolderWatch() {
        m_stop = true;
        m_thread.join();
    }
    // What was seen that should not have been; empty when all was well.
    std::vector<std::string> problems() {
        const std::lock_guard lock(m_mutex);
        return m_problems;
    }
    int looks() const { return m_looks; }

  private:
    void look() {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(m_folder, error)) {
            const std::string name = entry.path().filename().string();
            const auto expected = m_expected.find(name);
            if (expected == m_expected.end()) {
                note("a name that is not a saved file: " + name);
                continue;
            }
            // The first and the last block of what is under the name, read as a user would.
            const std::string& bytes = *expected->second;
            std::ifstream in(entry.path(), std::ios::binary | std::ios::ate);
            if (!in) continue;  // gone again: a later save's name check, say
            const auto size = static_cast<std::size_t>(in.tellg());
            if (size != bytes.size()) {
                note(name + " seen at " + std::to_string(size) + " bytes");
                continue;
            }
            for (const std::size_t at :
                 {std::size_t{0}, size - std::min<std::size_t>(size, 4096)}) {
                std::string block(std::min<std::size_t>(size, 4096), '\0');
                in.seekg(static_cast<std::streamoff>(at));
                in.read(block.data(), static_cast<std::streamsize>(block.size()));
                if (block != bytes.substr(at, block.size())) {
                    note(name + " seen with other bytes at " + std::to_string(at));
                }
            }
        }
        ++m_looks;
        std::this_thread::sleep_for(1ms);
    }
    void note(std::string problem) {
        const std::lock_guard lock(m_mutex);
        if (m_problems.size() < 10) m_problems.push_back(std::move(problem));
    }

    fs::path m_folder;
    std::map<std::string, const std::string*> m_expected;
    std::mutex m_mutex;
    std::vector<std::string> m_problems;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_looks = 0;
    std::thread m_thread;
};

// Large files, saved three times from one click each: the final names appear only once the files
// are whole; a save that runs longer than half a second shows its progress, then where the files
// are, and the bar goes again by itself.
TEST_F(Saves, LargeFilesAppearOnlyWholeShowTheirProgressAndLandEveryTime) {
    Driver driver(env, {"--save-end-shown-for", "3000"});
    const XWindow window = open(driver);
    const auto [key, dat] =
        load(driver, window, noise(std::size_t{256} << 20, 3), noise(std::size_t{64} << 20, 5));
    FolderWatch watch(env.downloads(), {{"Key.sav", &key},
                                        {"user.dat", &dat},
                                        {"Key (1).sav", &key},
                                        {"user (1).dat", &dat},
                                        {"Key (2).sav", &key},
                                        {"user (2).dat", &dat}});
    int progress_seen = 0;
    for (const char* suffix : {"", " (1)", " (2)"}) {
        const std::string key_name = std::string("Key") + suffix + ".sav";
        const std::string dat_name = std::string("user") + suffix + ".dat";
        click(driver, window, "#saveBtn");
        wait_for_progress(driver);
        ++progress_seen;
        EXPECT_TRUE(eventually(
            [&] {
                return read_file(env.downloads() / key_name) == key &&
                       read_file(env.downloads() / dat_name) == dat;
            },
            300s))
            << key_name << "; found " << testing::PrintToString(names_in(env.downloads()));
        // The bar says where the files are, with the names the files landed under when those
        // are not the ones the page asked for. The word of where they are goes after 3 s here,
        // so it is looked for in what the bar has shown, not in what it shows at one poll's
        // moment.
        const std::string done = *suffix ? "saved as " + key_name : " are in Downloads.";
        nlohmann::json log;
        EXPECT_TRUE(eventually([&] {
            log = driver.send("notice-log").value;
            return std::any_of(log.begin(), log.end(), [&](const nlohmann::json& text) {
                return text.get<std::string>().find(done) != std::string::npos;
            });
        })) << log;
        // The word of where a save's files are goes by itself; the names they landed under stay.
        if (!*suffix) {
            EXPECT_TRUE(
                eventually([&] { return driver.send("notices").value["visible"] == false; }, 10s));
        }
        driver.send("dismiss-notices");
    }
    EXPECT_EQ(progress_seen, 3);
    EXPECT_GT(watch.looks(), 100);
    EXPECT_EQ(watch.problems(), std::vector<std::string>{});
}

// A save that cannot be written is told in the window: which files, where, why and what to do,
// in one message per save; nothing half written stays. A download folder that is missing is
// made; home takes the files only when it cannot be.
TEST_F(Saves, FailuresAreToldInTheWindowOncePerSaveAndLeaveNothingHalfWritten) {
    struct Case {
        const char* name;
        std::size_t key_bytes, dat_bytes;
        // Prepares the folders of `home`; returns the download folder to configure and whether
        // the file systems it needs could be made here.
        std::function<std::string(const fs::path& home, std::vector<std::unique_ptr<Tmpfs>>&)>
            prepare;
        std::vector<std::string> told;   // every one of these is in the message; none: no message
        std::vector<std::string> lands;  // where files land, relative to home, with their sizes
    };
    const auto mount = [](std::vector<std::unique_ptr<Tmpfs>>& mounts, const fs::path& at,
                          const std::string& options, unsigned long flags = 0) {
        mounts.push_back(std::make_unique<Tmpfs>(at, options, flags));
        return mounts.back()->mounted();
    };
    const std::vector<Case> cases = {
        {"read-only folder",
         800,
         32,
         [&](const fs::path& home, auto& mounts) {
             return mount(mounts, home / "Downloads", "size=1m", MS_RDONLY) ? "$HOME/Downloads"
                                                                            : "";
         },
         {"Could not save Key.sav and user.dat in ", "/Downloads: Read-only file system.",
          "Make the folder writable"},
         {}},
        {"full file system",
         800,
         32,
         [&](const fs::path& home, auto& mounts) {
             if (!mount(mounts, home / "Downloads", "size=64k")) return "";
             fill_file_system(home / "Downloads");
             return "$HOME/Downloads";
         },
         {"Could not save Key.sav and user.dat in ", "/Downloads: No space left on device.",
          "Free some space there, then save again."},
         {"Downloads/filler"}},
        {"room for the first file only",
         600 << 10,
         600 << 10,
         [&](const fs::path& home, auto& mounts) {
             return mount(mounts, home / "Downloads", "size=1m") ? "$HOME/Downloads" : "";
         },
         {"Could not save user.dat in ", "/Downloads: No space left on device.",
          "Free some space there, then save again.", "Key.sav was saved in "},
         {"Downloads/Key.sav"}},
        {"missing folder",
         800,
         32,
         [](const fs::path&, auto&) { return "$HOME/deep/er/Downloads"; },
         {},
         {"deep/er/Downloads/Key.sav", "deep/er/Downloads/user.dat"}},
        {"folder that cannot be made",
         800,
         32,
         [](const fs::path& home, auto&) {
             std::ofstream(home / "blocker") << "a file where a folder should be";
             return "$HOME/blocker/Downloads";
         },
         {},
         {"Key.sav", "user.dat"}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramEnv case_env(display);
        const fs::path home = case_env.home.path();
        std::vector<std::unique_ptr<Tmpfs>> mounts;
        const std::string folder = c.prepare(home, mounts);
        if (folder.empty()) {
            GTEST_SKIP() << "cannot mount a file system here (" << mounts.back()->why_not()
                         << "); the tests run as root in CI";
        }
        std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << folder << "\"\n";
        const std::string key = noise(c.key_bytes, 7);
        const std::string dat = noise(c.dat_bytes, 11);
        fs::create_directories(home / "saves");
        write_file(home / "saves/Key.sav", key);
        write_file(home / "saves/user.dat", dat);
        const auto before = names_in(home);

        Driver driver(case_env);
        const XWindow window = open(driver);
        choose_through_the_file_input(driver, window,
                                      {home / "saves/Key.sav", home / "saves/user.dat"});
        click(driver, window, "#saveBtn");

        const auto told_all = [&](const nlohmann::json& problem) {
            const std::string text = problem.value("text", "");
            return problem.value("visible", false) &&
                   std::all_of(c.told.begin(), c.told.end(), [&](const std::string& part) {
                       return text.find(part) != std::string::npos;
                   });
        };
        nlohmann::json problem;
        if (c.told.empty()) {
            EXPECT_TRUE(eventually([&] {
                return std::all_of(c.lands.begin(), c.lands.end(), [&](const std::string& file) {
                    return fs::exists(home / file) &&
                           fs::file_size(home / file) ==
                               (file.ends_with(".sav") ? key.size() : dat.size());
                });
            }));
            // Nothing went wrong, so nothing was told as wrong. (A save that runs longer than half
            // a second, as one may on a loaded machine, shows its progress meanwhile.)
            const nlohmann::json log = driver.send("notice-log").value;
            for (const auto& text : log) {
                EXPECT_EQ(text.get<std::string>().find("Could not"), std::string::npos) << log;
            }
            continue;
        }
        EXPECT_TRUE(eventually(
            [&] {
                problem = driver.send("notices").value;
                return told_all(problem);
            },
            60s))
            << problem;
        // One message for the save, however many of its files failed.
        std::this_thread::sleep_for(1s);
        problem = driver.send("notices").value;
        EXPECT_EQ(problem["shown"], 1) << problem;
        EXPECT_NE(problem["text"].get<std::string>().find((home / "Downloads").string()),
                  std::string::npos);
        // Nothing half written: only the files that were saved whole.
        std::set<std::string> in_downloads;
        for (const std::string& file : c.lands) {
            in_downloads.insert(fs::path(file).filename().string());
            if (file.ends_with(".sav")) {
                EXPECT_EQ(read_file(home / file).size(), key.size());
            }
        }
        EXPECT_EQ(names_in(home / "Downloads"), in_downloads);

        // Each save that fails is a message of its own; a click anywhere on the bar puts it away.
        const Geometry origin = x.geometry(window);
        x.click(origin.x + 40, origin.y + 12);
        EXPECT_TRUE(
            eventually([&] { return driver.send("notices").value["visible"] == false; }, 10s));
        click(driver, window, "#saveBtn");
        EXPECT_TRUE(eventually(
            [&] {
                problem = driver.send("notices").value;
                return problem["shown"] == 2 && problem["visible"] == true;
            },
            60s))
            << problem;
    }
}

TEST_F(Saves, HostileDownloadNamesLandSafelyInsideTheDownloadFolder) {
    fs::create_directories(env.downloads());
    write_file(env.downloads() / "Key.sav", "already here");
    const std::set<std::string> home_before = names_in(env.home.path());

    Driver driver(env);
    open(driver);
    const struct {
        const char* name;  // as JavaScript source
        std::string lands_as;
    } cases[] = {
        {"'../x.sav'", "x.sav"},
        {"'a/b.dat'", "b.dat"},
        {"'.hidden.sav'", "hidden.sav"},
        {"'Ke\\u0001y\\n\\u007f.sav'", "Key.sav (taken)"},
        {"'k'.repeat(300) + '.sav'", std::string(196, 'k') + ".sav"},
        {"'세이브 파일.sav'", "세이브 파일.sav"},
        {"'Key.sav'", "Key (2).sav"},
        {"''", "download"},
        // What a name shows is what it is: no reordering, nothing invisible, one form of each
        // letter (NFC), no space left where a long name was cut.
        {"'\\u202Evas.exe'", "vas.exe"},
        {"'Ke\\u200By\\u2066.dat'", "Key.dat"},
        {"'Key\\u3164\\u3164\\u3164\\u3164.desktop.sav'", "Key.desktop.sav"},
        {"'user\\u2800\\uFE0F\\u{E0041}.dat'", "user.dat"},
        {"'Cafe\\u0301.sav'", "Caf\u00e9.sav"},
        {"'a'.repeat(195) + '     tail'", std::string(195, 'a')},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string content = "case " + std::to_string(index++);
        driver.js(
            "const a = document.createElement('a');"
            "a.href = URL.createObjectURL(new Blob(['" +
            content +
            "']));"
            "a.download = " +
            std::string(c.name) + "; a.click();");
        // A name whose safe form is taken gets the next number.
        const std::string lands_as = c.lands_as == "Key.sav (taken)" ? "Key (1).sav" : c.lands_as;
        EXPECT_TRUE(downloaded(lands_as, content))
            << c.name << " -> " << lands_as << "; found "
            << testing::PrintToString(names_in(env.downloads()));
    }
    EXPECT_EQ(read_file(env.downloads() / "Key.sav"), "already here");
    EXPECT_EQ(names_in(env.downloads()).size(), std::size(cases) + 1);
    EXPECT_EQ(names_in(env.home.path()), home_before);
}

// A load that starts while a save runs stops the page's requests in the engine, whether or not
// it goes on to replace the page: either way the save is told as failed and leaves nothing.
TEST_F(Saves, ALoadMidwayFailsTheSaveAndIsTold) {
    // The progress shows at once and the file is large, so that the load comes early in the save:
    // a plain build on a fast machine writes 256 MiB in little more than the program's own half
    // second.
    Driver driver(env, {"--save-progress-after", "0"});
    const XWindow window = open(driver);
    const auto [key, dat] = load(driver, window, noise(std::size_t{1} << 30, 3), user_dat);
    const auto told = [&](const std::string& words) {
        nlohmann::json notices;
        EXPECT_TRUE(eventually(
            [&] {
                notices = driver.send("notices").value;
                const std::string text = notices["text"];
                return text.find("Could not save Key.sav") != std::string::npos &&
                       text.find(words) != std::string::npos;
            },
            60s))
            << notices;
        // The small user.dat may well have landed before the load (as "user (1).dat" the second
        // time, beside the first); nothing of Key.sav may be left, and what is there is whole.
        EXPECT_FALSE(fs::exists(env.downloads() / "Key.sav"));
        const std::string first_dat = read_file(env.downloads() / "user.dat");
        for (const std::string& name : names_in(env.downloads())) {
            EXPECT_TRUE(name == "user.dat" ||
                        (name.starts_with("user (") && name.ends_with(").dat")))
                << "left behind: " << name;
            EXPECT_EQ(read_file(env.downloads() / name), first_dat) << name << " is not whole";
        }
        driver.send("dismiss-notices");
    };

    // A load that never commits leaves the page as it was. Debian 12's engine stops the page's
    // requests as the load starts, and the save fails; Debian 13's may let them run on, and the
    // save then ends whole, as if no load had come. Either way nothing is left half written.
    click(driver, window, "#saveBtn");
    wait_for_progress(driver);
    driver.send("start-load tansy://localhost/elsewhere.html");
    const auto failure_told = [&] {
        const std::string text = driver.send("notices").value["text"];
        return text.find("Could not save Key.sav") != std::string::npos;
    };
    ASSERT_TRUE(eventually(
        [&] { return failure_told() || read_file(env.downloads() / "Key.sav") == key; }, 60s));
    if (failure_told()) {
        told("the page could not hand over its bytes");
    } else {
        for (const std::string& name : names_in(env.downloads()))
            fs::remove(env.downloads() / name);
    }
    EXPECT_EQ(driver.js("return document.getElementById('savStatus').textContent;"), "✅ 로드됨");

    // The page has the keyboard from the click on the save control on, so F5 follows the
    // progress at once.
    click(driver, window, "#saveBtn");
    wait_for_progress(driver);
    x.key("F5");
    told(
        "the page was reloaded or left before the save had finished. Choose the files again "
        "and save again.");
}

struct Ending {
    const char* name;
    int signal;  // 0: the window's close button
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class SaveAtTheEnd : public Saves, public testing::WithParamInterface<Ending> {
  protected:
    void end(Driver& driver, XWindow window) {
        if (GetParam().signal == 0) {
            x.close(window);
        } else {
            driver.process().signal(GetParam().signal);
        }
    }
};

// Closing the window or a quit signal while a save runs: a save that can end within the grace
// time ends first, whole under its name; one that cannot is dropped and leaves nothing. Either
// way the program ends with 0. The first program is given a grace time no save here outlasts,
// however loaded the machine, so that it is sure to wait; the second keeps the program's own.
TEST_P(SaveAtTheEnd, EndsFirstWhenItCanAndLeavesNothingWhenItCannot) {
    Driver driver(env, {"--save-grace", "600000"});
    const XWindow window = open(driver);
    const auto [key, dat] = load(driver, window, noise(std::size_t{256} << 20, 3), user_dat);
    click(driver, window, "#saveBtn");
    wait_for_progress(driver);
    end(driver, window);
    EXPECT_EQ(driver.process().wait(300s), 0) << driver.process().stderr_text();
    EXPECT_TRUE(read_file(env.downloads() / "Key.sav") == key)
        << "Key.sav is not the copy expected";
    EXPECT_EQ(names_in(env.downloads()), (std::set<std::string>{"Key.sav", "user.dat"}));

    // A page that stands still (its engine process stopped) never ends its save.
    ProgramEnv stalled_env(display);
    const fs::path downloads = stalled_env.downloads();
    Driver stalled(stalled_env);
    const XWindow stalled_window = open(stalled);
    fs::create_directories(stalled_env.home.path() / "saves");
    write_file(stalled_env.home.path() / "saves/Key.sav", key);
    ASSERT_TRUE(
        stalled.send("choose [\"" + (stalled_env.home.path() / "saves/Key.sav").string() + "\"]")
            .ok);
    click(stalled, stalled_window, "#dropZone");
    wait_for(stalled, "document.getElementById('editorSection').classList.contains('visible')");
    click(stalled, stalled_window, "#saveBtn");
    wait_for_progress(stalled);
    for (const pid_t process : web_processes(stalled.process())) kill(process, SIGSTOP);
    const auto asked = Clock::now();
    end(stalled, stalled_window);
    EXPECT_EQ(stalled.process().wait(60s), 0) << stalled.process().stderr_text();
    EXPECT_LT(Clock::now() - asked, 20s);
    EXPECT_EQ(names_in(downloads), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Endings, SaveAtTheEnd,
                         testing::Values(Ending{"CloseButton", 0}, Ending{"Sigterm", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the program's own page, in its top-level document, can hand out a file: the channel is
// not there for any other document, and a chunk without a file the host made is refused.
TEST_F(Saves, OnlyTheProgramsOwnPageCanSave) {
    // A document of another origin is shown below, which the program itself never lets
    // happen.
    Driver driver(env, {"--let-foreign-pages"});
    open(driver);
    const auto attempt = [&] {
        return driver.js(R"(
            const channel = window.webkit && window.webkit.messageHandlers &&
                            window.webkit.messageHandlers.tansySave;
            let begun = null;
            try { begun = channel ? await channel.postMessage({op: 'begin', name: 'x.sav',
                                                               size: 1}) : null; } catch {}
            let posted = 'refused';
            try {
                const r = await fetch('tansy://localhost/.save/' + '0'.repeat(32) + '/0',
                                      {method: 'POST', body: new Uint8Array(1)});
                posted = r.status;
            } catch {}
            return {channel: typeof channel, begun, posted};)");
    };
    const nlohmann::json refused = {
        {"channel", "undefined"}, {"begun", nullptr}, {"posted", "refused"}};
    EXPECT_EQ(attempt(), refused);
    // A page of another origin, in the same view.
    driver.send("load-uri tansy://other/index.html");
    ASSERT_TRUE(eventually([&] { return driver.send("loads").value == 2; }));
    EXPECT_EQ(attempt(), refused);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(names_in(env.downloads()), std::set<std::string>{});
}

// The page's numbers are checked before anything is made of them, and each chunk's place in its
// file: nothing lands, and the bar tells what the page got wrong.
TEST_F(Saves, NumbersAndChunksThePageGetsWrongAreRefused) {
    Driver driver(env);
    open(driver);
    const auto in_channel = [&](const std::string& body) {
        // The save channel's own world; a build that has the channel in the page's world is
        // tried there as well.
        const std::string script =
            "const channel = window.webkit.messageHandlers.tansySave;" + body;
        Reply reply = driver.js_in("tansy-save", script);
        if (!reply.ok) reply = driver.send("js " + script);
        return reply;
    };
    int batch = 10;
    for (const char* size : {"NaN", "-1", "1e300", "2 ** 60", "0.5", "'10'"}) {
        // The size goes with the first message too, where a build that took it there did.
        const Reply sized = in_channel(
            "const message = {name: 'bad.sav', batch: " + std::to_string(batch++) +
            ", size: " + size +
            "};"
            "const token = await channel.postMessage({op: 'begin', ...message});"
            "return typeof token === 'string' ? await channel.postMessage({op: 'size', token, "
            "size: message.size}) : token;");
        EXPECT_TRUE(sized.ok) << size << ": " << sized.value;
        EXPECT_TRUE(sized.value == false || sized.value == nullptr) << size << ": " << sized.value;
    }
    // Bytes out of order, bytes with a gap before them, and bytes past the declared size: each
    // refused, and its file fails rather than wait for what cannot come.
    const Reply chunks = in_channel(R"(
        const token = await channel.postMessage({op: 'begin', name: 'Key.sav', batch: 2});
        await channel.postMessage({op: 'size', token, size: 8});
        const post = async (at, bytes) => {
            try {
                return (await fetch('/.save/' + token + '/' + at,
                                    {method: 'POST', body: new Uint8Array(bytes)})).ok;
            } catch { return false; }
        };
        const gap = await channel.postMessage({op: 'begin', name: 'gap.sav', batch: 3});
        await channel.postMessage({op: 'size', token: gap, size: 8});
        const past = await channel.postMessage({op: 'begin', name: 'past.sav', batch: 4});
        await channel.postMessage({op: 'size', token: past, size: 4});
        const postTo = async (file, at, bytes) => {
            try {
                return (await fetch('tansy://localhost/.save/' + file + '/' + at,
                                    {method: 'POST', body: new Uint8Array(bytes)})).ok;
            } catch { return false; }
        };
        return [typeof token, await post(0, 4), await post(2, 4), await postTo(gap, 4, 4),
                await postTo(gap, 0, 2), await postTo(past, 0, 5)];)");
    EXPECT_EQ(chunks.value, (nlohmann::json{"string", true, false, false, false, false}))
        << chunks.value;
    nlohmann::json notices;
    EXPECT_TRUE(eventually([&] {
        notices = driver.send("notices").value;
        const std::string text = notices["text"];
        return text.find(
                   "Could not save bad.sav: the page handed over bytes that do not fit "
                   "the file.") != std::string::npos &&
               text.find(
                   "Could not save Key.sav: the page handed over bytes that do not fit "
                   "the file.") != std::string::npos &&
               text.find(
                   "Could not save gap.sav: the page handed over bytes that do not fit "
                   "the file.") != std::string::npos &&
               text.find(
                   "Could not save past.sav: the page handed over bytes that do not fit "
                   "the file.") != std::string::npos;
    })) << notices;
    EXPECT_EQ(names_in(env.downloads()), std::set<std::string>{});
}

}  // namespace
}  // namespace tansy::test
