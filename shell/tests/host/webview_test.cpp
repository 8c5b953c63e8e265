// The web view inside the real program: files in and edited copies out, downloads, drops,
// settings, windows and the engine's folders.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>

namespace tansy::test {
namespace {

namespace fs = std::filesystem;

// In one read: the large saves are hundreds of MiB.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Deterministic noise, so every field of a fixture holds some other value.
std::string noise(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

std::int32_t read_i32(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[offset + i]);
    return static_cast<std::int32_t>(value);
}

void write_i32(std::string& bytes, std::size_t offset, std::int32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
    }
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

class WebView : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(saves());
        write_file(saves() / "Key.sav", key_sav);
        write_file(saves() / "user.dat", user_dat);
    }

    fs::path saves() const { return env.home.path() / "saves"; }

    XWindow open(Driver& driver) {
        driver.wait_load();
        const auto window = x.wait_window(driver.process().pid());
        EXPECT_TRUE(window);
        return window.value_or(0);
    }

    // A real click in the middle of the element the selector names.
    void click(Driver& driver, XWindow window, std::string_view selector, unsigned button = 1) {
        const nlohmann::json rect = driver.js(
            "const e = document.querySelector('" + std::string(selector) +
            "'); e.scrollIntoView({block: 'center'});"
            "const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
        const Geometry origin = x.geometry(window);
        x.click(origin.x + static_cast<int>(rect[0].get<double>()),
                origin.y + static_cast<int>(rect[1].get<double>()), button);
    }

    void wait_for(Driver& driver, std::string_view condition) {
        const std::string body = "return " + std::string(condition) + ";";
        EXPECT_TRUE(eventually([&] { return driver.js(body) == true; }, 30s)) << condition;
    }

    void choose_through_the_file_input(Driver& driver, XWindow window,
                                       const std::vector<fs::path>& files) {
        nlohmann::json paths = nlohmann::json::array();
        for (const fs::path& file : files) paths.push_back(file.string());
        ASSERT_TRUE(driver.send("choose " + paths.dump()).ok);
        click(driver, window, "#dropZone");
        wait_for(driver, "document.getElementById('editorSection').classList.contains('visible')");
    }

    // Waits until `name` in the download folder holds exactly `bytes`.
    bool downloaded(const std::string& name, const std::string& bytes) {
        return eventually([&] { return read_file(env.downloads() / name) == bytes; }, 30s);
    }

    VirtualDisplay display;
    ProgramEnv env{display};
    XClient x{display.name()};
    const std::string key_sav = noise(800, 7);
    const std::string user_dat = noise(32, 11);
};

TEST_F(WebView, ChosenFilesAreEditedAndSavedAsDownloadsThatNeverReplaceEachOther) {
    Driver driver(env);
    const XWindow window = open(driver);
    choose_through_the_file_input(driver, window, {saves() / "Key.sav", saves() / "user.dat"});

    // The page read the fields out of the files it was given.
    const nlohmann::json shown = driver.js(
        "return ['money', 'level', 'hp', 'str'].map(id => document.getElementById(id).value);");
    EXPECT_EQ(shown, (nlohmann::json{std::to_string(read_i32(key_sav, 0x148)),
                                     std::to_string(read_i32(user_dat, 0x0c)),
                                     std::to_string(read_i32(key_sav, 0x2A4)),
                                     std::to_string(read_i32(key_sav, 0x2B4))}));

    driver.js(R"(
        const set = (id, value) => { document.getElementById(id).value = value; };
        set('money', '1234567'); set('level', '42'); set('hp', '777');)");
    click(driver, window, ".btn-max");
    click(driver, window, "#saveBtn");

    std::string key_expected = key_sav;
    write_i32(key_expected, 0x148, 1234567);
    write_i32(key_expected, 0x2A4, 777);
    write_i32(key_expected, 0x2B0, 42);
    for (const std::size_t offset : {0x2B4, 0x2B8, 0x2BC, 0x2C0})
        write_i32(key_expected, offset, 999);
    std::string dat_expected = user_dat;
    write_i32(dat_expected, 0x10, 1234567);
    write_i32(dat_expected, 0x0c, 42);
    EXPECT_TRUE(downloaded("Key.sav", key_expected));
    EXPECT_TRUE(downloaded("user.dat", dat_expected));

    // A second save lands beside the first, numbered, and leaves the first alone.
    click(driver, window, "#saveBtn");
    EXPECT_TRUE(downloaded("Key (1).sav", key_expected));
    EXPECT_TRUE(downloaded("user (1).dat", dat_expected));
    EXPECT_EQ(read_file(env.downloads() / "Key.sav"), key_expected);
    EXPECT_EQ(names_in(env.downloads()),
              (std::set<std::string>{"Key.sav", "user.dat", "Key (1).sav", "user (1).dat"}));
    // The loaded files themselves are never written.
    EXPECT_EQ(read_file(saves() / "Key.sav"), key_sav);
    EXPECT_EQ(read_file(saves() / "user.dat"), user_dat);
}

// Saves of large files: the page hands each copy out and revokes its address a second later;
// every one lands whole, each time, from one click.
TEST_F(WebView, LargeSavesLandByteExactEveryTimeFromOneClick) {
    const std::string key = noise(std::size_t{256} << 20, 3);
    const std::string dat = noise(std::size_t{64} << 20, 5);
    write_file(saves() / "Key.sav", key);
    write_file(saves() / "user.dat", dat);
    Driver driver(env);
    const XWindow window = open(driver);
    choose_through_the_file_input(driver, window, {saves() / "Key.sav", saves() / "user.dat"});
    driver.js(R"(
        document.getElementById('money').value = '7654321';
        document.getElementById('level').value = '77';)");
    std::string key_expected = key;
    write_i32(key_expected, 0x148, 7654321);
    write_i32(key_expected, 0x2B0, 77);
    std::string dat_expected = dat;
    write_i32(dat_expected, 0x10, 7654321);
    write_i32(dat_expected, 0x0c, 77);

    for (const char* suffix : {"", " (1)", " (2)"}) {
        click(driver, window, "#saveBtn");
        const std::string key_name = std::string("Key") + suffix + ".sav";
        const std::string dat_name = std::string("user") + suffix + ".dat";
        EXPECT_TRUE(eventually(
            [&] {
                return fs::exists(env.downloads() / key_name) &&
                       fs::file_size(env.downloads() / key_name) == key.size() &&
                       fs::exists(env.downloads() / dat_name) &&
                       fs::file_size(env.downloads() / dat_name) == dat.size();
            },
            300s))
            << key_name << "; found " << testing::PrintToString(names_in(env.downloads()));
        // Sizes first, then the bytes once the host has closed the files.
        EXPECT_TRUE(
            eventually([&] { return read_file(env.downloads() / key_name) == key_expected; }, 60s))
            << key_name;
        EXPECT_TRUE(
            eventually([&] { return read_file(env.downloads() / dat_name) == dat_expected; }, 60s))
            << dat_name;
    }
    EXPECT_EQ(driver.send("save-problem").value["shown"], 0);
}

// A file system of its own over a folder, for one test: read-only, or small enough to fill.
class Tmpfs {
  public:
    Tmpfs(const fs::path& at, const std::string& options, unsigned long flags = 0) : m_at(at) {
        fs::create_directories(at);
        m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", flags, options.c_str()) == 0;
        m_error = m_mounted ? 0 : errno;
    }
    ~Tmpfs() {
        if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return m_mounted; }
    std::string why_not() const { return std::strerror(m_error); }

  private:
    fs::path m_at;
    bool m_mounted = false;
    int m_error = 0;
};

// Fills the file system that holds `folder`.
void fill(const fs::path& folder) {
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
}

// A save that cannot be written is told in the window: which files, where, why and what to do,
// in one message per save; nothing half written stays. A download folder that is missing is
// made; home takes the files only when it cannot be.
TEST_F(WebView, SaveFailuresAreToldInTheWindowOncePerSave) {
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
             fill(home / "Downloads");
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
            problem = driver.send("save-problem").value;
            EXPECT_EQ(problem["shown"], 0) << problem;
            continue;
        }
        EXPECT_TRUE(eventually(
            [&] {
                problem = driver.send("save-problem").value;
                return told_all(problem);
            },
            60s))
            << problem;
        // One message for the save, however many of its files failed.
        std::this_thread::sleep_for(1s);
        problem = driver.send("save-problem").value;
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

        // Each save that fails is a message of its own; the bar goes with its close button.
        EXPECT_EQ(driver.send("dismiss-save-problem").value, true);
        EXPECT_EQ(driver.send("save-problem").value["visible"], false);
        click(driver, window, "#saveBtn");
        EXPECT_TRUE(eventually(
            [&] {
                problem = driver.send("save-problem").value;
                return problem["shown"] == 2 && problem["visible"] == true;
            },
            60s))
            << problem;
    }
}

TEST_F(WebView, FilesDroppedFromAnotherProgramReachThePage) {
    Driver driver(env);
    const XWindow window = open(driver);
    Process source({drag_source_path().string(), (saves() / "Key.sav").string(),
                    (saves() / "user.dat").string()},
                   env.vars);
    ASSERT_EQ(source.read_line(60s), "ready") << source.stderr_text();
    const auto source_window = x.wait_window(source.pid());
    ASSERT_TRUE(source_window);
    x.move(*source_window, 900, 0);

    const nlohmann::json zone = driver.js(
        "const r = document.getElementById('dropZone').getBoundingClientRect();"
        "return [r.x + r.width / 2, r.y + r.height / 2];");
    const Geometry origin = x.geometry(window);
    x.drag(1000, 100, origin.x + static_cast<int>(zone[0].get<double>()),
           origin.y + static_cast<int>(zone[1].get<double>()), [&] {
               return driver.js(
                          "return document.getElementById('dropZone').classList"
                          ".contains('drag');") == true;
           });

    wait_for(driver, "document.getElementById('editorSection').classList.contains('visible')");
    const nlohmann::json page = driver.js(R"(
        return {money: document.getElementById('money').value,
                level: document.getElementById('level').value,
                sav: document.getElementById('savStatus').textContent,
                dat: document.getElementById('datStatus').textContent,
                dragging: document.getElementById('dropZone').classList.contains('drag')};)");
    EXPECT_EQ(page["money"], std::to_string(read_i32(key_sav, 0x148)));
    EXPECT_EQ(page["level"], std::to_string(read_i32(user_dat, 0x0c)));
    EXPECT_EQ(page["sav"], "✅ 로드됨");
    EXPECT_EQ(page["dat"], "✅ 로드됨");
    EXPECT_EQ(page["dragging"], false);
}

TEST_F(WebView, HostileDownloadNamesLandSafelyInsideTheDownloadFolder) {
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

TEST_F(WebView, RequestsOnThePageOriginAreAnsweredFromTheStore) {
    Driver driver(env);
    open(driver);
    const nlohmann::json answers = driver.js(R"(
        const ask = async path => {
            const r = await fetch(path);
            return [r.status, r.headers.get('content-type'),
                    r.headers.get('access-control-allow-origin'), (await r.text()).slice(0, 15)];
        };
        return [await ask('/missing'), await ask('/picture.svg'), await ask('/a/b/c/?x=1')];)");
    const nlohmann::json page = {200, "text/html", "tansy://localhost", "<!DOCTYPE html>"};
    const nlohmann::json svg = {200, "image/svg+xml", "tansy://localhost", "<!DOCTYPE html>"};
    EXPECT_EQ(answers, (nlohmann::json{page, svg, page}));
}

TEST_F(WebView, ZoomKeysWheelAndPinchLeaveThePageAt100Percent) {
    Driver driver(env);
    const XWindow window = open(driver);
    const nlohmann::json settings = driver.send("settings").value;
    EXPECT_EQ(settings, (nlohmann::json{{"javascript", true},
                                        {"developerExtras", false},
                                        {"swipeGestures", false},
                                        {"mediaNeedsGesture", false}}));
    EXPECT_EQ(driver.send("pinch-active").value, 0);

    driver.js("window.keys = 0; addEventListener('keydown', () => { window.keys++; });");
    click(driver, window, "header");
    for (const char* key : {"plus", "equal", "minus", "0", "KP_Add", "KP_Subtract"}) {
        x.key(key, {"Control_L"});
    }
    for (const unsigned wheel : {4u, 5u, 4u}) {
        x.key("Control_L");  // a lone press and release, then the wheel with Ctrl held
        x.button(wheel, true);
        x.button(wheel, false);
    }
    // The keys did reach the page; they just did not zoom it.
    EXPECT_TRUE(eventually([&] { return driver.js("return window.keys;") >= 12; }, 10s));
    EXPECT_EQ(driver.send("zoom").value, 1.0);
    EXPECT_EQ(driver.js("return [visualViewport.scale, devicePixelRatio, innerWidth];"),
              (nlohmann::json{1, 1, 800}));
}

TEST_F(WebView, DeveloperToolsCannotBeOpenedAndTheContextMenuIsTheEngines) {
    Driver driver(env);
    const XWindow window = open(driver);
    const pid_t pid = driver.process().pid();
    click(driver, window, "header");
    x.key("F12");
    x.key("I", {"Control_L", "Shift_L"});
    x.key("D", {"Control_L", "Shift_L"});
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(x.windows_of(pid).size(), 1u);
    EXPECT_EQ(driver.send("inspector-open").value, false);

    click(driver, window, "header", 3);
    ASSERT_TRUE(eventually([&] { return !driver.send("context-menu").value.empty(); }, 10s));
    const nlohmann::json actions = driver.send("context-menu").value;
    EXPECT_NE(std::find(actions.begin(), actions.end(), "reload"), actions.end()) << actions;
    EXPECT_EQ(std::find(actions.begin(), actions.end(), "inspect-element"), actions.end())
        << actions;
    x.key("Escape");
}

TEST_F(WebView, ReloadKeysLoadThePageAfresh) {
    Driver driver(env);
    const XWindow window = open(driver);
    for (const auto& [key, modifier] : {std::pair{"F5", ""}, std::pair{"r", "Control_L"}}) {
        choose_through_the_file_input(driver, window, {saves() / "Key.sav"});
        click(driver, window, "header");
        if (*modifier) {
            x.key(key, {modifier});
        } else {
            x.key(key);
        }
        wait_for(driver,
                 "!document.getElementById('editorSection').classList.contains('visible') && "
                 "document.getElementById('savStatus').textContent === '⬆ 미로드'");
    }
}

TEST_F(WebView, NoNewWindowOpensCloseEmptiesTheWindowAndFullScreenIsFollowed) {
    Driver driver(env);
    const XWindow window = open(driver);
    const pid_t pid = driver.process().pid();

    EXPECT_EQ(driver.js("return window.open('tansy://localhost/other.html') === null;"), true);
    driver.js(R"(
        const link = (id, attributes) => {
            const a = Object.assign(document.createElement('a'), {id, textContent: id});
            Object.assign(a, attributes);
            a.style.cssText = 'display:block;position:fixed;top:0;left:0;width:300px;height:80px;' +
                              'z-index:1000;background:#fff';
            document.body.append(a);
            return a;
        };
        link('blank', {href: 'tansy://localhost/elsewhere.html', target: '_blank'});
        link('plain', {href: 'tansy://localhost/elsewhere.html'}).style.top = '100px';)");
    click(driver, window, "#blank");
    click(driver, window, "#plain", 2);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(x.windows_of(pid).size(), 1u);
    EXPECT_EQ(driver.send("uri").value, "tansy://localhost/index.html");

    driver.js("document.title = 'something else';");
    EXPECT_EQ(x.title(window), "tansy1");

    // With no window manager here the request is what can be seen: the last full-screen
    // request the window sent.
    auto last_fullscreen_request = [&]() -> std::optional<bool> {
        std::optional<bool> last;
        for (const auto& [add, state] : x.state_requests(window)) {
            if (state == "_NET_WM_STATE_FULLSCREEN") last = add;
        }
        return last;
    };
    last_fullscreen_request();
    driver.js("await document.documentElement.requestFullscreen();");
    EXPECT_TRUE(eventually([&] { return last_fullscreen_request() == true; }, 10s));
    driver.js("await document.exitFullscreen();");
    EXPECT_TRUE(eventually([&] { return last_fullscreen_request() == false; }, 10s));

    driver.js("window.close();");
    EXPECT_TRUE(eventually([&] { return driver.send("view-attached").value == false; }, 10s));
    EXPECT_EQ(x.windows_of(pid).size(), 1u);
    EXPECT_EQ(driver.process().wait(1s), std::nullopt);
    x.close(window);
    EXPECT_EQ(driver.process().wait(30s), 0) << driver.process().stderr_text();
}

TEST_F(WebView, NavigationElsewhereIsAllowed) {
    Driver driver(env);
    open(driver);
    driver.send("load-uri tansy://other/index.html");
    ASSERT_TRUE(eventually([&] { return driver.send("loads").value == 2; }));
    EXPECT_EQ(driver.send("uri").value, "tansy://other/index.html");
    EXPECT_EQ(driver.js("return [location.host, document.querySelectorAll('.file-tab').length];"),
              (nlohmann::json{"other", 2}));
}

TEST_F(WebView, EveryRunUsesTheSameEngineFoldersAndRemakesThemWhenDeleted) {
    const fs::path data = env.home.path() / ".local/share/org.tansyfold.inventory";
    const fs::path cache = env.home.path() / ".cache/org.tansyfold.inventory";
    auto run = [&](const char* script) {
        Driver driver(env);
        const XWindow window = open(driver);
        const nlohmann::json result = driver.js(script);
        x.close(window);
        EXPECT_EQ(driver.process().wait(30s), 0) << driver.process().stderr_text();
        return result;
    };
    run("localStorage.setItem('kept', 'yes');");
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_TRUE(fs::is_directory(cache));
    EXPECT_EQ(run("return localStorage.getItem('kept');"), "yes");

    fs::remove_all(data);
    fs::remove_all(cache);
    EXPECT_EQ(run("return localStorage.getItem('kept');"), nullptr);
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_TRUE(fs::is_directory(cache));
}

}  // namespace
}  // namespace tansy::test
