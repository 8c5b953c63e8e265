// The web view stays on the program's own page: nothing a page does takes it or a frame in it to
// another origin, no answer becomes a download, and should a document of another origin be shown
// all the same, it gets none of the host's scripts, none of the dropped files, and can write
// nothing anywhere.
#include "loopback_server.hpp"
#include "page_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

namespace tansy::test {
namespace {

namespace fs = std::filesystem;

using Navigation = PageTest;

// A page of another origin with a place to drop files on, which counts what reaches it.
constexpr const char* kForeignPage = R"(<!DOCTYPE html><title>elsewhere</title>
<div id="dropZone" style="height: 400px">drop here</div>
<script>
  window.dropped = [];
  const zone = document.getElementById('dropZone');
  zone.addEventListener('dragover', e => { e.preventDefault(); zone.classList.add('drag'); });
  document.addEventListener('drop', e => {
    e.preventDefault();
    window.dropped.push(Array.from(e.dataTransfer.files, file => file.name));
  });
</script>)";

// The files (not folders: the session's bus and the engine make theirs) directly in `folder`.
std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_directory()) names.insert(entry.path().filename().string());
    }
    return names;
}

LoopbackServer::Answer page(std::string body) {
    return {.type = "text/html", .body = std::move(body), .headers = {}};
}

TEST_F(Navigation, NothingThePageDoesTakesTheViewOrAFrameElsewhere) {
    const LoopbackServer server({{"/page.html", page(kForeignPage)}});
    const std::string elsewhere = server.address("/page.html");
    Driver driver(env);
    const XWindow window = open(driver);
    driver.js("window.stayed = true;");

    const struct {
        const char* how;
        std::string script;  // run in the program's page; empty for the link clicked below
    } attempts[] = {
        {"location", "location.href = '" + elsewhere + "';"},
        {"refresh",
         "const m = document.createElement('meta'); m.httpEquiv = 'refresh';"
         "m.content = '0;url=" +
             elsewhere + "'; document.head.append(m);"},
        {"frame",
         "const f = document.createElement('iframe'); f.id = 'frame';"
         "f.src = '" +
             elsewhere + "'; document.body.append(f);"},
        {"form",
         "const f = document.createElement('form'); f.method = 'post';"
         "f.action = '" +
             elsewhere + "'; document.body.append(f); f.submit();"},
        {"another host of the scheme", "location.href = 'tansy://other/index.html';"},
        {"a document of its own", "location.href = 'data:text/html,<p>elsewhere';"},
        {"a file", "location.href = 'file:///etc/hostname';"},
        {"a link the user clicks", ""},
    };
    for (const auto& attempt : attempts) {
        if (attempt.script.empty()) {
            driver.js("const a = Object.assign(document.createElement('a'), {id: 'away', href: '" +
                      elsewhere +
                      "', textContent: 'away'});"
                      "a.style.cssText = 'display:block;position:fixed;top:0;left:0;width:300px;"
                      "height:80px;z-index:1000;background:#fff'; document.body.append(a);");
            click(driver, window, "#away");
        } else {
            driver.js(attempt.script);
        }
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(driver.send("uri").value, "tansy://localhost/index.html") << attempt.how;
        EXPECT_EQ(driver.js("return window.stayed === true;"), true) << attempt.how;
    }
    // The engine's own load of an address is held to the same rule.
    ASSERT_TRUE(driver.send("load-uri " + elsewhere).ok);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(driver.send("uri").value, "tansy://localhost/index.html");
    EXPECT_EQ(driver.js("return window.stayed === true;"), true);

    // The frame stays the empty document it was made with.
    EXPECT_EQ(driver.js("return document.getElementById('frame').contentDocument.URL;"),
              "about:blank");
    EXPECT_EQ(driver.send("loads").value, 1);
    EXPECT_EQ(server.asked(), std::vector<std::string>{});
    EXPECT_EQ(x.windows_of(driver.process().pid()).size(), 1u);
}

TEST_F(Navigation, ADownloadThatIsNotASaveIsRefusedAndTheBarSaysSo) {
    Driver driver(env);
    open(driver);
    driver.js(
        "const a = Object.assign(document.createElement('a'),"
        "{href: '/index.html', download: 'page.html'}); document.body.append(a); a.click();");
    nlohmann::json notices;
    EXPECT_TRUE(eventually([&] {
        notices = driver.send("notices").value;
        return notices["visible"] == true;
    })) << notices;
    EXPECT_EQ(notices["text"],
              "A download was refused: tansyfold saves nothing but the files you edit, and only "
              "when you save them.");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(names_in(env.downloads()), std::set<std::string>{});
}

// What follows shows documents of another origin, which the program itself never does.
using ForeignPages = PageTest;

TEST_F(ForeignPages, GetNoneOfTheHostsScriptsNorTheFilesDroppedOnThem) {
    const LoopbackServer server({{"/page.html", page(kForeignPage)}});
    Driver driver(env, {"--let-foreign-pages"});
    const XWindow window = open(driver);
    ASSERT_TRUE(driver.send("load-uri " + server.address("/page.html")).ok);
    ASSERT_TRUE(eventually([&] { return driver.send("loads").value == 2; }));
    ASSERT_EQ(driver.js("return document.title;"), "elsewhere");

    EXPECT_EQ(driver.js(R"(
        return [typeof window.tansyChannel, typeof window.tansyBridge, typeof window.tansyHosted,
                String(URL.createObjectURL).includes('[native code]'),
                String(HTMLAnchorElement.prototype.click).includes('[native code]')];)"),
              (nlohmann::json{"undefined", "undefined", "undefined", true, true}));
    for (const char* world : {"tansy-drop", "tansy-bridge", "tansy-save"}) {
        const Reply hooks = driver.js_in(world, "return [typeof window.tansyDrop];");
        EXPECT_EQ(hooks.value, (nlohmann::json{"undefined"})) << world;
    }

    drop_onto_the_page(driver, window, {saves() / "Key.sav"});
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(driver.js("return window.dropped;"), nlohmann::json::array());
}

// The engine would write a download by path into the download folder, following a link that
// another party put under a name it picks, and keep a copy of what it replaced beside it.
TEST_F(ForeignPages, CannotWriteAnythingAnywhereByDownloading) {
    const fs::path profile = env.home.path() / ".profile";
    write_file(profile, "the user's own");
    fs::permissions(profile, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(env.downloads());
    for (const char* planted : {".profile.part.wkdownload", ".profile.wkdownload",
                                "autostart.desktop.wkdownload", ".profile.part~"}) {
        fs::create_symlink(profile, env.downloads() / planted);
    }
    const std::set<std::string> home_before = files_in(env.home.path());
    const std::set<std::string> downloads_before = names_in(env.downloads());

    const LoopbackServer server({
        {"/page.html", page(kForeignPage)},
        {"/profile",
         {.type = "application/octet-stream",
          .body = "replaced",
          .headers = {{"Content-Disposition", "attachment; filename=\"../../.profile\""}}}},
        {"/attachment.html",
         {.type = "text/html",
          .body = "replaced",
          .headers = {{"Content-Disposition", "attachment; filename=\".profile\""}}}},
        {"/autostart",
         {.type = "text/plain", .body = "[Desktop Entry]\nExec=replaced\n", .headers = {}}},
        {"/binary",
         {.type = "application/x-unknown-to-the-engine", .body = "replaced", .headers = {}}},
    });
    Driver driver(env, {"--let-foreign-pages"});
    open(driver);
    ASSERT_TRUE(driver.send("load-uri " + server.address("/page.html")).ok);
    ASSERT_TRUE(eventually([&] { return driver.send("loads").value == 2; }));
    ASSERT_EQ(driver.js("return document.title;"), "elsewhere");

    for (const char* attempt : {
             "const a = Object.assign(document.createElement('a'),"
             "{href: '/autostart', download: 'autostart.desktop'});"
             "document.body.append(a); a.click();",
             "const f = document.createElement('iframe'); f.src = '/profile';"
             "document.body.append(f);",
             "const f = document.createElement('iframe'); f.src = '/binary';"
             "document.body.append(f);",
             "location.href = '/attachment.html';",
             "location.href = '/profile';",
         }) {
        driver.js(attempt);
        std::this_thread::sleep_for(1s);
    }
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(read_file(profile), "the user's own");
    EXPECT_EQ(fs::status(profile).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(files_in(env.home.path()), home_before);
    EXPECT_EQ(names_in(env.downloads()), downloads_before);
    EXPECT_NE(
        driver.send("notices").value["text"].get<std::string>().find("A download was refused"),
        std::string::npos);
    // The page is still there, and asked for each address: the answers arrived and were dropped.
    EXPECT_EQ(driver.js("return document.title;"), "elsewhere");
}

}  // namespace
}  // namespace tansy::test
