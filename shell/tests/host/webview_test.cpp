// The web view inside the real program: files in and edited copies out, downloads, drops,
// settings, windows and the engine's folders.
#include "page_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <thread>

namespace tansy::test {
namespace {

namespace fs = std::filesystem;

using WebView = PageTest;

// Both saves come from one page session with the same edits, so the second pair of files must
// equal the first byte for byte and differ only in name.
TEST_F(WebView, ChosenFilesAreEditedAndSavedAsDownloadsThatNeverReplaceEachOther) {
    // A save of a few KiB ends within the program's half second, but not always on a loaded test
    // machine: so that a progress notice can never stand in for what is checked here, none shows
    // before a minute.
    Driver driver(env, {"--save-progress-after", "60000"});
    const XWindow window = open(driver);
    choose_through_the_file_input(driver, window, {saves() / "Key.sav", saves() / "user.dat"});

    // The page read the fields out of the files it was given.
    const nlohmann::json shown = driver.js(
        "return ['money', 'level', 'hp', 'str'].map(id => document.getElementById(id).value);");
    // The page gives field values as strings, hence to_string on the integers read straight from
    // the files. The level is taken from user.dat, the other three from Key.sav.
    EXPECT_EQ(shown, (nlohmann::json{std::to_string(read_i32(key_sav, 0x148)),
                                     std::to_string(read_i32(user_dat, 0x0c)),
                                     std::to_string(read_i32(key_sav, 0x2A4)),
                                     std::to_string(read_i32(key_sav, 0x2B4))}));

    // Setting value from script fires no input or change event, so these edits reach the files
    // only through the page reading the fields afterwards.
    driver.js(R"(
        const set = (id, value) => { document.getElementById(id).value = value; };
        set('money', '1234567'); set('level', '42'); set('hp', '777');)");
    // This click comes after the typed values and before the save: the files expected below keep
    // 1234567, 42 and 777 while four other integers, the one shown as 'str' among them, become
    // 999.
    click(driver, window, ".btn-max");
    click(driver, window, "#saveBtn");

    // The expected files start as copies of the originals with only the edited integers
    // overwritten, so comparing whole files also catches a byte changed by mistake elsewhere.
    std::string key_expected = key_sav;
    write_i32(key_expected, 0x148, 1234567);
    write_i32(key_expected, 0x2A4, 777);
    write_i32(key_expected, 0x2B0, 42);
    // These four integers lie side by side, 4 bytes apart, directly after the level at 0x2B0. The
    // first, 0x2B4, is the one read back as 'str' above.
    for (const std::size_t offset : {0x2B4, 0x2B8, 0x2BC, 0x2C0})
        write_i32(key_expected, offset, 999);
    // Money and level are stored in both files at different offsets: 0x148 and 0x2B0 in Key.sav,
    // 0x10 and 0x0c in user.dat. A save has to change both copies.
    std::string dat_expected = user_dat;
    write_i32(dat_expected, 0x10, 1234567);
    write_i32(dat_expected, 0x0c, 42);
    EXPECT_TRUE(downloaded("Key.sav", key_expected));
    EXPECT_TRUE(downloaded("user.dat", dat_expected));
    // A save that lands as asked says where the files are.
    const std::string folder = env.downloads().string();
    nlohmann::json notices;
    // The lambda stores each answer in the outer variable, so the text compared next is from the
    // very answer that ended the wait, and a timeout prints the last one seen.
    EXPECT_TRUE(eventually([&] {
        notices = driver.send("notices").value;
        return notices["messages"].size() == 1;
    })) << notices;
    EXPECT_EQ(notices["text"], "Key.sav and user.dat are in Downloads.\n" + folder);
    // Without this the first save's message could satisfy the wait for a single message after the
    // second save.
    driver.send("dismiss-notices");

    // A second save lands beside the first, numbered, and leaves the first alone; since the user
    // goes looking for the names the page showed, the bar names the ones they landed as, and what
    // to copy under which name.
    click(driver, window, "#saveBtn");
    EXPECT_TRUE(downloaded("Key (1).sav", key_expected));
    EXPECT_TRUE(downloaded("user (1).dat", dat_expected));
    EXPECT_EQ(read_file(env.downloads() / "Key.sav"), key_expected);
    // The whole set of names is compared, so an additional copy fails the test as surely as a
    // lacking one.
    EXPECT_EQ(names_in(env.downloads()),
              (std::set<std::string>{"Key.sav", "user.dat", "Key (1).sav", "user (1).dat"}));
    EXPECT_TRUE(eventually([&] {
        notices = driver.send("notices").value;
        return notices["visible"] == true && notices["messages"].size() == 1;
    })) << notices;
    EXPECT_EQ(notices["messages"][0]["kind"], "info");
    EXPECT_EQ(notices["text"], "Key.sav was saved as Key (1).sav in " + folder +
                                   ", since a file named Key.sav is already there. user.dat was "
                                   "saved as user (1).dat in " +
                                   folder +
                                   ", since a file named user.dat is already there.\nCopy Key "
                                   "(1).sav into the game's folder as Key.sav.\nCopy user (1).dat "
                                   "into the game's folder as user.dat.");
    // The loaded files themselves are never written.
    EXPECT_EQ(read_file(saves() / "Key.sav"), key_sav);
    EXPECT_EQ(read_file(saves() / "user.dat"), user_dat);
}

// The same two files as in the file input test arrive by a drop instead, and must fill the same
// fields.
TEST_F(WebView, FilesDroppedFromAnotherProgramReachThePage) {
    Driver driver(env);
    const XWindow window = open(driver);
    drop_onto_the_page(driver, window, {saves() / "Key.sav", saves() / "user.dat"});

    // A page reads dropped files asynchronously, so the fields hold nothing dependable until the
    // editor section shows.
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
    // The 'drag' class marks the drop zone during a drag and must be gone once the drop is done.
    EXPECT_EQ(page["dragging"], false);
}

TEST_F(WebView, RequestsOnThePageOriginAreAnsweredFromTheStore) {
    Driver driver(env);
    open(driver);
    // Each answer is reduced to status, type, allowed origin and the first 15 characters, which is
    // exactly the length of "<!DOCTYPE html>".
    const nlohmann::json answers = driver.js(R"(
        const ask = async path => {
            const r = await fetch(path);
            return [r.status, r.headers.get('content-type'),
                    r.headers.get('access-control-allow-origin'), (await r.text()).slice(0, 15)];
        };
        return [await ask('/missing'), await ask('/picture.svg'), await ask('/a/b/c/?x=1')];)");
    const nlohmann::json page = {200, "text/html", "tansy://localhost", "<!DOCTYPE html>"};
    // Only the content type follows the path's extension: the body for /picture.svg is still the
    // page, and the status is 200 even for a path such as /missing.
    const nlohmann::json svg = {200, "image/svg+xml", "tansy://localhost", "<!DOCTYPE html>"};
    EXPECT_EQ(answers, (nlohmann::json{page, svg, page}));
}

TEST_F(WebView, ZoomKeysWheelAndPinchLeaveThePageAt100Percent) {
    Driver driver(env);
    const XWindow window = open(driver);
    const nlohmann::json settings = driver.send("settings").value;
    // The object is compared whole, so a setting added to the driver's answer has to be added here
    // too.
    EXPECT_EQ(settings, (nlohmann::json{{"javascript", true},
                                        {"developerExtras", false},
                                        {"swipeGestures", false},
                                        {"mediaNeedsGesture", false}}));
    EXPECT_EQ(driver.send("pinch-active").value, 0);

    // The counter has to be in place before the first key, since it shows that the unchanged zoom
    // below is not just a matter of keys that never arrived.
    driver.js("window.keys = 0; addEventListener('keydown', () => { window.keys++; });");
    click(driver, window, "header");
    // Each combination gives two keydown events, one for Control and one for the key, so the six
    // make the 12 that the check below waits for.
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
    // Pinch zoom would show in visualViewport.scale, while page zoom narrows innerWidth: at 125% a
    // view 800 pixels wide would report 640.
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
    // That nothing opens cannot be polled for, so a fixed pause gives a window the time to appear
    // before the count.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(x.windows_of(pid).size(), 1u);
    EXPECT_EQ(driver.send("inspector-open").value, false);

    // Button 3 is the right button, which asks for the context menu.
    click(driver, window, "header", 3);
    ASSERT_TRUE(eventually([&] { return !driver.send("context-menu").value.empty(); }, 10s));
    const nlohmann::json actions = driver.send("context-menu").value;
    // Finding "reload" proves that the list is a filled menu, so the absence of "inspect-element"
    // means something.
    EXPECT_NE(std::find(actions.begin(), actions.end(), "reload"), actions.end()) << actions;
    EXPECT_EQ(std::find(actions.begin(), actions.end(), "inspect-element"), actions.end())
        << actions;
    x.key("Escape");
}

TEST_F(WebView, ReloadKeysLoadThePageAfresh) {
    Driver driver(env);
    const XWindow window = open(driver);
    // An empty modifier stands for none: *modifier is then the terminating zero, which is false,
    // and the key is sent alone.
    for (const auto& [key, modifier] : {std::pair{"F5", ""}, std::pair{"r", "Control_L"}}) {
        // The file is chosen again in each round, as the reload before has cleared it. Without a
        // loaded file the state waited for below would already hold.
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
    // Both links are fixed above the page's own content so that real clicks hit them. Each is 80
    // pixels high, and the second starts at 100, so they do not overlap.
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
    // A middle click asks for a new window even on a link without a target.
    click(driver, window, "#plain", 2);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(x.windows_of(pid).size(), 1u);
    // The address is checked as well as the window count, since a refused new window must not turn
    // into a navigation of the existing view.
    EXPECT_EQ(driver.send("uri").value, "tansy://localhost/index.html");

    driver.js("document.title = 'something else';");
    EXPECT_EQ(x.title(window), "tansy1");

    // With no window manager here the request is what can be seen: the last full-screen
    // request the window sent.
    auto last_fullscreen_request = [&]() -> std::optional<bool> {
        // With no request seen the optional stays empty, which equals neither true nor false, so
        // silence passes neither check below.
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
    // An empty result means the program was still running after a second: closing the page
    // detaches the view, and only closing the window ends the program.
    EXPECT_EQ(driver.process().wait(1s), std::nullopt);
    x.close(window);
    EXPECT_EQ(driver.process().wait(30s), 0) << driver.process().stderr_text();
}

TEST_F(WebView, EveryRunUsesTheSameEngineFoldersAndRemakesThemWhenDeleted) {
    const fs::path data = env.home.path() / ".local/share/org.tansyfold.inventory";
    const fs::path cache = env.home.path() / ".cache/org.tansyfold.inventory";
    // Every call is a whole program run on the same home folder. It waits for the exit before
    // returning, so no two runs overlap and the folders are not in use when they are deleted
    // below.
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
    // The value was written by a process that has ended, so it can only come from the folders on
    // disk.
    EXPECT_EQ(run("return localStorage.getItem('kept');"), "yes");

    fs::remove_all(data);
    fs::remove_all(cache);
    // getItem gives null for an unknown key, which arrives as JSON null and equals nullptr: the
    // new folders start empty.
    EXPECT_EQ(run("return localStorage.getItem('kept');"), nullptr);
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_TRUE(fs::is_directory(cache));
}

}  // namespace
}  // namespace tansy::test
