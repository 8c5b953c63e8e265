// The command bridge inside the real program: the host's scripts, the page's calls and what they
// answer, calls from pages that may not call, and events.
#include "harness.hpp"

// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <string>

namespace tansy::test {
namespace {

using nlohmann::json;

// Runs `invoke(command, args)` in the page; {ok, value} with the resolved value or the rejection.
constexpr std::string_view kCall = R"(
    const call = (cmd, args) => window.tansyBridge.call(cmd, args).then(
        (value) => ({ ok: true, value }), (value) => ({ ok: false, value }));)";

// Each test gets its own X display, program environment and X client, and starts its own Driver,
// so nothing set in a page carries over to another test. The members' order matters: the
// environment and the client are both built from the display, and are torn down before it.
class Bridge : public testing::Test {
  protected:
    VirtualDisplay display;
    ProgramEnv env{display};
    XClient x{display.name()};

    // The command and its arguments go into the script as JSON, which JavaScript reads as
    // literals, so quotes in them survive: "app.version" without arguments ends in `return
    // call("app.version", {});`. A refusal comes back as an ordinary value with ok false, so a
    // test can compare its text.
    json call(Driver& driver, std::string_view command, const json& args = json::object()) {
        return driver.js(std::string(kCall) + "return call(" + json(command).dump() + ", " +
                         args.dump() + ");");
    }

    // Loads `uri` and waits until a new document has finished loading there.
    void navigate(Driver& driver, const std::string& uri) {
        // Marks the document that is about to go. A new document has a new window object without
        // the mark, so the wait below cannot be satisfied by the old one, even when `uri` is the
        // address already shown.
        driver.js("window.leaving = true;");
        // A failed assertion here leaves only this helper; the calling test runs on.
        ASSERT_TRUE(driver.send("load-uri " + uri).ok);
        EXPECT_TRUE(eventually([&] {
            // Sent as a plain command so that an error reply, possible while one document replaces
            // the other, counts as "not yet" and is asked again.
            const Reply reply = driver.send(
                "js return [location.href, document.readyState, window.leaving === undefined];");
            return reply.ok && reply.value == json::array({uri, "complete", true});
        })) << uri;
    }
};

TEST_F(Bridge, TheHostsScriptsRunBeforeThePagesOwnInTheirOrder) {
    // A document of another origin is shown below, which the program itself never lets happen.
    Driver driver(env, {"--let-foreign-pages"});
    driver.wait_load();

    // On the program's page: what each script leaves behind.
    const json page = driver.js(R"(
        const internals = window.tansyBridge;
        const post = Object.getOwnPropertyDescriptor(window, 'tansyChannel');
        const host = Object.getOwnPropertyDescriptor(window, 'tansyHosted');
        window.tansyHosted = false;
        window.tansyChannel.send = null;
        return {
            post: [post.writable, post.configurable, Object.isFrozen(post.value),
                   Object.keys(post.value), typeof post.value.send],
            host: [host.value, host.writable, host.configurable, window.tansyHosted],
            internals: Object.keys(internals),
            frozenInternals: Object.isFrozen(internals),
            prototypeFrozen: Object.isFrozen(Object.prototype),
            labels: internals.labels,
            paths: internals.paths,
            asset: internals.fileAddress('/home/u/Key (1).sav'),
            assetOther: internals.fileAddress('a#b', 'other'),
            plainChannel: typeof window.webkit.messageHandlers.tansy_post,
            replyChannel: typeof window.webkit.messageHandlers.tansy_bridge,
        };)");
    EXPECT_EQ(page["post"], json::parse(R"([false, false, true, ["send"], "function"])"));
    EXPECT_EQ(page["host"], json::parse("[true, false, false, true]"));
    // Scripts 3 to 6 fill the bridge object in this order.
    EXPECT_EQ(page["internals"], json::parse(R"(["sendCall", "labels", "registerReply",
        "dropReply", "call", "fileAddress", "removeListener", "paths"])"));
    EXPECT_EQ(page["frozenInternals"], false);
    EXPECT_EQ(page["prototypeFrozen"], false);
    EXPECT_EQ(page["labels"], json::parse(R"({"window": "main", "webview": "main"})"));
    EXPECT_EQ(page["paths"], json::parse(R"({"separator": "/", "delimiter": ":"})"));
    EXPECT_EQ(page["asset"], "asset://localhost/%2Fhome%2Fu%2FKey%20(1).sav");
    EXPECT_EQ(page["assetOther"], "other://localhost/a%23b");
    EXPECT_EQ(page["plainChannel"], "object");
    EXPECT_EQ(page["replyChannel"], "undefined");

    // A document of another origin whose first script notes what is there when it runs: none of
    // the bridge's scripts is.
    navigate(driver,
             "data:text/html,<script>window.seen = {post: typeof window.tansyChannel, "
             "host: typeof window.tansyHosted, internals: typeof window.tansyBridge, "
             "relay: !document.dispatchEvent(new CustomEvent('tansy:call', "
             "{detail: '{}', cancelable: true}))};</script>");
    EXPECT_EQ(driver.js("return window.seen;"), (json{{"post", "undefined"},
                                                      {"host", "undefined"},
                                                      {"internals", "undefined"},
                                                      {"relay", false}}));
}

// On the program's own origin an unknown name is answered with "not found", unlike the "not
// allowed" that a known but ungranted command gets.
TEST_F(Bridge, ApplicationCommandsAreNotFoundAndEverythingKeepsRunning) {
    Driver driver(env);
    driver.wait_load();
    // Two plain names, one with the prefix of a built-in group that has no such command, and one
    // that is only a group's prefix.
    for (const char* name : {"greet", "save_file", "window.not_a_command", "app"}) {
        EXPECT_EQ(call(driver, name, {{"name", "x"}}),
                  (json{{"ok", false}, {"value", "Command " + std::string(name) + " not found"}}));
    }
    // A wait of no length with no exit status: the program is still running.
    EXPECT_EQ(driver.process().wait(0ms), std::nullopt);
    EXPECT_EQ(call(driver, "app.version"), (json{{"ok", true}, {"value", "0.1.0"}}));
    EXPECT_EQ(driver.js("return document.querySelectorAll('.file-tab').length;"), 2);
}

// Compares the answers with values the test knows independently: constants, the environment's own
// directories, and what the X server reports about the window, the pointer and the monitor.
TEST_F(Bridge, GrantedCommandsAnswerWithRealValues) {
    Driver driver(env);
    driver.wait_load();
    // The window must exist before its geometry can be read; the expected inner position comes
    // from there, not from a constant.
    const auto window = x.wait_window(driver.process().pid());
    ASSERT_TRUE(window);
    const Geometry geometry = x.geometry(*window);
    // The app_data case expects its path below this directory, followed by the program's
    // identifier.
    const std::string data = (env.home.path() / ".local/share").string();

    // A nullptr value stands for JSON null, so those commands must succeed with null and not fail.
    // The path.join case also covers normalizing: "a", "../b" and "c.sav" give a/../b/c.sav, which
    // reduces to b/c.sav.
    const struct {
        const char* command;
        json args;
        json value;
    } cases[] = {
        {"app.name", json::object(), "tansyfold"},
        {"app.version", json::object(), "0.1.0"},
        {"app.identifier", json::object(), "org.tansyfold.inventory"},
        {"app.shell_version", json::object(), "0.1.0"},
        {"app.package_type", json::object(), nullptr},
        {"app.supports_multiple_windows", json::object(), false},
        {"window.list", json::object(), {"main"}},
        {"window.title", json::object(), "tansy1"},
        {"window.inner_size", json::object(), {{"width", 800}, {"height", 600}}},
        {"window.inner_position", json::object(), {{"x", geometry.x}, {"y", geometry.y}}},
        {"window.scale_factor", json::object(), 1},
        {"window.is_resizable", json::object(), true},
        {"window.is_decorated", json::object(), true},
        {"window.is_fullscreen", json::object(), false},
        {"window.activity_name", json::object(), nullptr},
        {"webview.list", json::object(),
         json::parse(R"([{"label": "main", "window_label": "main"}])")},
        {"webview.size", json::object(), {{"width", 800}, {"height", 600}}},
        {"path.resolve_directory", {{"directory", "download"}}, env.downloads().string()},
        {"path.resolve_directory",
         {{"directory", "app_data"}, {"path", "saves/Key.sav"}},
         data + "/org.tansyfold.inventory/saves/Key.sav"},
        {"path.join", {{"paths", {"a", "../b", "c.sav"}}}, "b/c.sav"},
        {"path.basename", {{"path", "/x/Key.sav"}, {"ext", ".sav"}}, "Key"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(driver, c.command, c.args), (json{{"ok", true}, {"value", c.value}}))
            << c.command << " " << c.args;
    }
    // The command itself is granted; it fails because its `label` argument names a window that
    // does not exist.
    EXPECT_EQ(call(driver, "window.title", {{"label", "other"}}),
              (json{{"ok", false}, {"value", "window.title: no such window: \"other\""}}));

    // Where the X server has the pointer and the monitor.
    x.move_pointer(123, 45);
    // Makes sure the server has handled the move before the program is asked about it.
    x.sync();
    // Polled, since the program's answer may trail the server's state.
    EXPECT_TRUE(eventually(
        [&] {
            return call(driver, "window.cursor_position") ==
                   json{{"ok", true}, {"value", {{"x", 123}, {"y", 45}}}};
        },
        10s));
    const json monitors = call(driver, "window.monitors");
    // Asserted, because the lines below index the first monitor.
    ASSERT_EQ(monitors["value"].size(), 1u);
    EXPECT_EQ(monitors["value"][0]["size"], (json{{"width", 1280}, {"height", 1024}}));
    // The monitor is 1280 by 1024, so (1279, 1023) is its last pixel and still inside; x = 5000
    // lies beyond it and gives null.
    EXPECT_EQ(call(driver, "window.monitor_from_point", {{"x", 1279}, {"y", 1023}})["value"],
              monitors["value"][0]);
    EXPECT_EQ(call(driver, "window.monitor_from_point", {{"x", 5000}, {"y", 0}})["value"], nullptr);
}

// Covers refusals at different stages: the grant leaves the command out, the grant has it but the
// host cannot serve it, or the command runs and finds an argument missing. Each has its own
// wording, so the text shows how far a call got.
TEST_F(Bridge, RefusedCallsSayWhyAndThePageCarriesOn) {
    Driver driver(env);
    driver.wait_load();
    const struct {
        const char* command;
        const char* refusal;
    } cases[] = {
        // Real commands of the built-in groups that the grant leaves out.
        {"window.set_title",
         "window.set_title not allowed on window main from origin tansy://localhost"},
        {"window.start_dragging",
         "window.start_dragging not allowed on window main from origin tansy://localhost"},
        // Granted, but groups this host does not provide.
        {"image.new", "image.new refused: this host does not provide the image command group"},
        {"menu.popup", "menu.popup refused: this host does not provide the menu command group"},
        {"resources.close",
         "resources.close refused: this host does not provide the resources command group"},
        {"tray.new", "tray.new refused: this host does not provide the tray command group"},
        {"webview.toggle_devtools",
         "webview.toggle_devtools refused: the developer tools are off in this program and "
         "cannot be opened"},
        {"path.join", "path.join: missing argument paths"},
    };
    for (const auto& c : cases) {
        // Every command gets the same arguments. The title would matter to window.set_title, and
        // path.join complains because `paths` is not among them.
        EXPECT_EQ(call(driver, c.command, {{"title", "hijacked"}}),
                  (json{{"ok", false}, {"value", c.refusal}}));
    }
    // The refusals also had no effect: the title is not "hijacked" and the inspector is closed.
    // The last call shows that a granted command still answers in the same page.
    EXPECT_EQ(driver.send("title").value, "tansy1");
    EXPECT_EQ(driver.send("inspector-open").value, false);
    EXPECT_EQ(call(driver, "window.title"), (json{{"ok", true}, {"value", "tansy1"}}));
}

TEST_F(Bridge, PagesOfOtherOriginsAndThePlainChannelCannotCall) {
    // A document of another origin is shown below, which the program itself never lets happen.
    Driver driver(env, {"--let-foreign-pages"});
    driver.wait_load();

    // The program's own page cannot reach the reply channel's handler, and the plain channel,
    // which any frame can reach, names no sender: a call sent there is refused.
    const json plain = driver.js(R"(
        const internals = window.tansyBridge;
        return new Promise((resolve) => {
            const message = { cmd: 'app.version', payload: {},
                              callback: internals.registerReply((v) => resolve({ ok: true, v })),
                              error: internals.registerReply((v) => resolve({ ok: false, v })) };
            window.tansyChannel.send(JSON.stringify(message));
        });)");
    EXPECT_EQ(plain,
              (json{{"ok", false},
                    {"v", "app.version not allowed on window main from an unverified origin"}}));

    // Nothing a frame posts to the plain channel brings the program down.
    driver.js(R"(
        const post = window.tansyChannel.send;
        post('not json');
        post(JSON.stringify({ cmd: 5, error: 1, callback: null }));
        post('{"cmd": "path.join", "error": 1, "payload": ' + '['.repeat(200000) +
             ']'.repeat(200000) + '}');)");
    EXPECT_EQ(call(driver, "app.version"), (json{{"ok", true}, {"value", "0.1.0"}}));
    EXPECT_EQ(driver.process().wait(0ms), std::nullopt);

    navigate(driver, "tansy://other/index.html");
    const json other = driver.js(R"(
        const relayTookIt = !document.dispatchEvent(
            new CustomEvent('tansy:call', { detail: '{}', cancelable: true }));
        return {
            heading: document.querySelector('h1') !== null,
            bridge: [typeof window.tansyBridge, typeof window.tansyChannel],
            replyChannel: typeof window.webkit.messageHandlers.tansy_bridge,
            relayTookIt,
        };)");
    EXPECT_EQ(other["heading"], true);  // the same page, served on another origin
    EXPECT_EQ(other["bridge"], (json{"undefined", "undefined"}));
    EXPECT_EQ(other["replyChannel"], "undefined");
    EXPECT_EQ(other["relayTookIt"], false);
    // The engine gives the plain channel's end to every document all the same; what arrives
    // there from another origin is refused, and brings nothing down.
    driver.js(R"(
        window.webkit.messageHandlers.tansy_post.postMessage(
            JSON.stringify({ cmd: 'window.set_title', payload: { value: 'other' }, callback: 1,
                             error: 2 }));)");
    EXPECT_EQ(driver.process().wait(500ms), std::nullopt);
    EXPECT_EQ(driver.send("title").value, "tansy1");

    // Back on the program's own origin the bridge answers again.
    navigate(driver, "tansy://localhost/index.html");
    EXPECT_EQ(call(driver, "app.version"), (json{{"ok", true}, {"value", "0.1.0"}}));
}

// Follows listeners through their whole life: registered with and without a target, reached by
// emit and emit_to, removed one at a time, told of a real window change, and dropped with their
// document. Each delivery carries its listener's id, which shows who heard what.
TEST_F(Bridge, EventsReachTheListenersTheyAreFor) {
    Driver driver(env);
    driver.wait_load();
    // Needed further down, where the window is resized from outside the program.
    const auto window = x.wait_window(driver.process().pid());
    ASSERT_TRUE(window);

    // Each registration is awaited before the next, so the ids have a known order: ids[0] has no
    // target, ids[1] is for "main", ids[2] for "other", and ids[3] listens for window:resized.
    const json ids = driver.js(R"(
        const internals = window.tansyBridge;
        window.heard = [];
        const listen = (event, target) => internals.call('event.listen', {
            event, target, handler: internals.registerReply((e) => window.heard.push(e)) });
        return [await listen('saved'), await listen('saved', 'main'), await listen('saved', 'other'),
                await listen('window:resized')];)");
    // Asserted, because the expectations below index all four.
    ASSERT_EQ(ids.size(), 4u);

    // Each emit has its own payload, so a delivery can be traced to the call that caused it. The
    // last event has no listener and must add nothing.
    driver.js(R"(
        const internals = window.tansyBridge;
        await internals.call('event.emit', { event: 'saved', payload: { n: 1 } });
        await internals.call('event.emit_to', { target: 'main', event: 'saved', payload: 2 });
        await internals.call('event.emit_to', { target: 'nobody', event: 'saved', payload: 3 });
        await internals.call('event.emit', { event: 'unheard', payload: 4 });)");
    // Reads the page's list afresh at each use, as events may arrive after the emitting call has
    // been answered.
    auto heard = [&] { return driver.js("return window.heard;"); };
    ASSERT_TRUE(eventually([&] { return heard().size() >= 5; }, 10s)) << heard();
    // emit reaches all three; emit_to "main" the untargeted one and the one for main; emit_to
    // "nobody" only the untargeted one.
    EXPECT_EQ(heard(), (json{{{"event", "saved"}, {"id", ids[0]}, {"payload", {{"n", 1}}}},
                             {{"event", "saved"}, {"id", ids[1]}, {"payload", {{"n", 1}}}},
                             {{"event", "saved"}, {"id", ids[2]}, {"payload", {{"n", 1}}}},
                             {{"event", "saved"}, {"id", ids[0]}, {"payload", 2}},
                             {{"event", "saved"}, {"id", ids[1]}, {"payload", 2}},
                             {{"event", "saved"}, {"id", ids[0]}, {"payload", 3}}}));

    // A removed listener hears nothing more.
    driver.js("window.heard = []; await window.tansyBridge.removeListener('saved', " +
              ids[0].dump() + "); await window.tansyBridge.removeListener('saved', " +
              ids[2].dump() + ");");
    driver.js("await window.tansyBridge.call('event.emit', { event: 'saved' });");
    ASSERT_TRUE(eventually([&] { return !heard().empty(); }, 10s));
    // Only ids[1] is left for "saved", and an emit without a payload is delivered as null.
    EXPECT_EQ(heard(), (json{{{"event", "saved"}, {"id", ids[1]}, {"payload", nullptr}}}));

    // The window's own change, as the X server makes it.
    driver.js("window.heard = [];");
    // A connection of the test's own, so the resize comes from another X client and not through
    // the program's commands.
    Display* xdisplay = XOpenDisplay(display.name().c_str());
    ASSERT_NE(xdisplay, nullptr);
    XResizeWindow(xdisplay, *window, 900, 700);
    // Waits until the server has processed the resize before the connection is closed.
    XSync(xdisplay, False);
    XCloseDisplay(xdisplay);
    ASSERT_TRUE(eventually([&] { return !heard().empty(); }, 20s));
    // Only the last event is compared, since sizes on the way to the final one may be reported
    // too.
    EXPECT_EQ(heard().back(), (json{{"event", "window:resized"},
                                    {"id", ids[3]},
                                    {"payload", {{"width", 900}, {"height", 700}}}}));

    // A new document starts without listeners, even though its callbacks reuse the numbers of
    // the old document's.
    navigate(driver, "tansy://localhost/index.html");
    // Fifty callbacks occupy the low numbers that the old document's handlers had. Had the host
    // kept an old listener, its event would now call one of these and show up in `heard`.
    driver.js(R"(
        window.heard = [];
        for (let i = 0; i < 50; ++i) {
            window.tansyBridge.registerReply((e) => window.heard.push(e));
        })");
    // One event for each name that the old document listened to.
    call(driver, "event.emit", {{"event", "saved"}});
    call(driver, "event.emit_to", {{"event", "window:resized"}, {"target", "main"}});
    // There is nothing to poll for when nothing should happen, so a wrong delivery gets a fixed
    // time to arrive.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(heard(), json::array());
}

// Real clicks go in through the X server and the results are read in two places: the page's
// unhandled rejections show a refused move, and messages to the root window show a request to
// maximize.
TEST_F(Bridge, ADragRegionAsksToMoveOnOnePressAndToMaximizeOnTwo) {
    Driver driver(env);
    driver.wait_load();
    const auto window = x.wait_window(driver.process().pid());
    ASSERT_TRUE(window);
    // Clicks are given in screen coordinates, so the window's position is added to each point in
    // the page.
    const Geometry geometry = x.geometry(*window);
    // The region covers 300 by 200 pixels from the page's corner: (100, 100) is inside and (500,
    // 400) outside. The refused move surfaces as an unhandled rejection, which the listener
    // collects.
    driver.js(R"(
        const region = document.createElement('div');
        region.setAttribute('data-tansy-move-window', '');
        region.style.cssText = 'position: fixed; left: 0; top: 0; width: 300px; height: 200px;';
        document.body.append(region);
        window.rejections = [];
        window.addEventListener('unhandledrejection', (event) => window.rejections.push(event.reason));)");

    // What a window manager would be asked, seen from the root window.
    Display* watcher = XOpenDisplay(display.name().c_str());
    ASSERT_NE(watcher, nullptr);
    // Requests to a window manager are sent as client messages to the root window, and this mask
    // lets the test's connection receive them.
    XSelectInput(watcher, DefaultRootWindow(watcher), SubstructureNotifyMask);
    // The selection must be in force at the server before the first click, or an early message
    // would be missed.
    XSync(watcher, False);
    const Atom wm_state = XInternAtom(watcher, "_NET_WM_STATE", False);
    const Atom maximized = XInternAtom(watcher, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    // Empties the queue at each call, so the answer covers only what arrived since the last one.
    // It looks for a _NET_WM_STATE message whose action is 1, add, and whose first property is the
    // vertical maximized state.
    auto asked_to_maximize = [&] {
        bool asked = false;
        // XNextEvent blocks on an empty queue, so it is called only while events are pending.
        while (XPending(watcher)) {
            XEvent event;
            XNextEvent(watcher, &event);
            asked |= event.type == ClientMessage && event.xclient.message_type == wm_state &&
                     event.xclient.data.l[0] == 1 &&
                     static_cast<Atom>(event.xclient.data.l[1]) == maximized;
        }
        return asked;
    };
    auto rejections = [&] { return driver.js("return window.rejections;"); };
    const std::string refused =
        "window.start_dragging not allowed on window main from origin tansy://localhost";

    // One press: the move is asked for and refused, as the grant leaves it out.
    x.click(geometry.x + 100, geometry.y + 100);
    ASSERT_TRUE(eventually([&] { return !rejections().empty(); }, 10s));
    EXPECT_EQ(rejections(), json::array({refused}));
    // Gives an unwanted maximize request time to arrive, and sets this press apart from the pair
    // below so that they are not counted together.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(asked_to_maximize());

    // Two presses: the first is a press like any other, the second toggles maximize.
    x.click(geometry.x + 100, geometry.y + 100);
    x.click(geometry.x + 100, geometry.y + 100);
    EXPECT_TRUE(eventually(asked_to_maximize, 10s));
    // One refusal from the single press and one from the first of the pair; the second press of
    // the pair asked for no move.
    EXPECT_EQ(rejections(), json::array({refused, refused}));
    XCloseDisplay(watcher);

    // Outside the region a press asks for nothing.
    x.click(geometry.x + 500, geometry.y + 400);
    std::this_thread::sleep_for(1s);
    // Still the two from before, after a second in which a third could have come in.
    EXPECT_EQ(rejections().size(), 2u);
}

}  // namespace
}  // namespace tansy::test
