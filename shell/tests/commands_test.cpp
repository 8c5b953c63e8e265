// The command path without a display: the permission decision, routing to the groups, the core's
// own answers, events, and the path commands' string operations.
#include "commands.hpp"
#include "paths.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace tansy {
namespace {

using nlohmann::json;

// The own origin of the permission table; the dispatcher takes the running system's form.
constexpr std::string_view kOwn = "tansy://localhost";

// Platform facts as a test sets them; records what the core asked for.
class FakePlatform : public CommandPlatform {
  public:
    // A folder left out of this map, such as music, is one the system does not define. The
    // directory test relies on these paths and on that gap, so an entry added here can change its
    // refusals.
    std::map<KnownFolder, std::string> folders = {
        {KnownFolder::Home, "/home/u"},
        {KnownFolder::Data, "/home/u/.local/share"},
        {KnownFolder::Config, "/home/u/.config"},
        {KnownFolder::Download, "/home/u/Downloads"},
    };
    // Names of the commands that came through to the window or the web view, in order of arrival.
    // Tests use it to show that a refused command, or one the core answers itself, was not passed
    // on.
    std::vector<std::string> queries;
    // Each delivery as the listener's handler number and the event object, in order.
    std::vector<std::pair<std::int64_t, json>> delivered;

    std::optional<std::string> folder(KnownFolder folder) override {
        const auto found = folders.find(folder);
        if (found == folders.end()) return std::nullopt;
        return found->second;
    }
    // A fixed path, so that relative paths resolve alike on each machine that runs the test.
    std::string working_directory() override { return "/srv/work"; }
    CommandAnswer window_query(std::string_view command, const json&) override {
        queries.emplace_back(command);
        // The window and the web view answer with different texts, so a test can tell from the
        // value alone which of the two a command was routed to.
        return CommandAnswer::success("from the window");
    }
    CommandAnswer webview_query(std::string_view command, const json&) override {
        queries.emplace_back(command);
        return CommandAnswer::success("from the web view");
    }
    void deliver(std::int64_t handler, const json& event) override {
        delivered.emplace_back(handler, event);
    }
};

// Builds a fresh context, platform and dispatcher for each test, so listeners and recorded calls
// do not carry over from one test to the next.
class Commands : public testing::Test {
  protected:
    const ShellContext context = build_shell_context();
    FakePlatform platform;
    // Declared after the context and the platform because members are initialised in order of
    // declaration and the dispatcher is built from both.
    CommandDispatcher dispatcher{context, platform};

    // Without an origin, the call comes from the page's own.
    CommandAnswer call(std::string name, const json& args = json::object(),
                       std::optional<std::string> origin = std::nullopt,
                       std::string label = "main") {
        // An origin given as an empty text stays empty and stands for an unknown sender; only a
        // missing one is replaced by the page's own.
        return dispatcher.dispatch({.name = std::move(name),
                                    .arguments = args.dump(),
                                    .window_label = std::move(label),
                                    .origin = origin.value_or(std::string(context.page_origin()))});
    }
};

// Prints the error when the answer was unexpectedly a refusal. The checks are EXPECT ones, so the
// remaining rows of a caller's table still run after a failure.
void expect_value(const CommandAnswer& answer, const json& value, std::string_view what) {
    EXPECT_TRUE(answer.ok) << what << ": " << answer.error;
    EXPECT_EQ(answer.value, value) << what;
}

// The whole text must match, not a part of it, so a change of wording in a refusal has to be made
// in the tables below too.
void expect_error(const CommandAnswer& answer, std::string_view text, std::string_view what) {
    EXPECT_FALSE(answer.ok) << what << ": " << answer.value;
    EXPECT_EQ(answer.error, text) << what;
}

TEST_F(Commands, PermissionFollowsTheGrantTheWindowAndTheOrigin) {
    // The rows with a refusal spell out the full message, which names the command, the window and
    // the origin; with an empty origin it says "an unverified origin" instead.
    const struct {
        const char* name;
        const char* label;
        const char* origin;
        const char* refusal;  // nullptr: allowed
    } cases[] = {
        {"app.version", "main", "tansy://localhost", nullptr},
        {"window.toggle_maximize", "main", "tansy://localhost", nullptr},
        {"menu.popup", "main", "tansy://localhost", nullptr},  // granted; refused later as unserved
        {"greet", "main", "tansy://localhost", nullptr},       // application: goes to the table
        // Commands of the built-in groups that the grant leaves out.
        {"window.set_title", "main", "tansy://localhost",
         "window.set_title not allowed on window main from origin tansy://localhost"},
        {"window.start_dragging", "main", "tansy://localhost",
         "window.start_dragging not allowed on window main from origin tansy://localhost"},
        // Another window.
        {"app.version", "popup", "tansy://localhost",
         "app.version not allowed on window popup from origin tansy://localhost"},
        {"greet", "Main", "tansy://localhost",
         "greet not allowed on window Main from origin tansy://localhost"},
        // Another origin, a look-alike, and a sender whose origin is unknown.
        {"app.version", "main", "https://example.org",
         "app.version not allowed on window main from origin https://example.org"},
        {"app.version", "main", "tansy://localhost.example.org",
         "app.version not allowed on window main from origin tansy://localhost.example.org"},
        {"greet", "main", "tansy://other",
         "greet not allowed on window main from origin tansy://other"},
        {"app.version", "main", "",
         "app.version not allowed on window main from an unverified origin"},
    };
    for (const auto& c : cases) {
        // This local hides the fixture's method of the same name, hence this->call further down.
        const CommandCall call{
            .name = c.name, .arguments = "{}", .window_label = c.label, .origin = c.origin};
        // Asks the decision directly, with kOwn as the page's origin, so the allowed rows hold on
        // a system whose page has another origin. Only refused rows go on through the dispatcher.
        EXPECT_EQ(refusal(context.grant, call, kOwn),
                  c.refusal ? std::optional<std::string>(c.refusal) : std::nullopt)
            << c.name << " " << c.label << " " << c.origin;
        // A refused call never reaches a group or the platform.
        if (c.refusal) expect_error(this->call(c.name, {}, c.origin, c.label), c.refusal, c.name);
    }
    // The loop sent two refused window commands through the dispatcher, set_title and
    // start_dragging; neither may have left a trace in the platform.
    EXPECT_TRUE(platform.queries.empty());
}

TEST_F(Commands, ApplicationCommandsAreNotFound) {
    // Covers names without a group, an unknown command in a known group, a group without a
    // command, a group in the wrong case, an unknown group and the empty name.
    for (const char* name : {"greet", "save_file", "window.not_a_command", "app", "App.version",
                             "saves.write_both", ""}) {
        // The application's own table must give no answer for the name; the dispatcher's "not
        // found" below is the outcome the page sees.
        EXPECT_FALSE(handle_command({.name = name,
                                     .arguments = "{}",
                                     .window_label = "main",
                                     .origin = "tansy://localhost"}));
        // The arguments are a well-formed object, so the refusal can come only from the name.
        expect_error(call(name, {{"any", "thing"}}), "Command " + std::string(name) + " not found",
                     name);
    }
    EXPECT_TRUE(platform.queries.empty());
}

TEST_F(Commands, EveryGrantedCommandGoesToItsGroupAndUnservedGroupsAreRefused) {
    // Walks the built-in groups themselves rather than a copied list, so a command added to one of
    // them is tested here without further work.
    for (const CommandGroup& group : builtin_command_groups()) {
        // The five groups this host answers. The list is written out here to check is_served_group
        // against it; serving another group means changing both.
        const bool served = group.name == "app" || group.name == "event" || group.name == "path" ||
                            group.name == "webview" || group.name == "window";
        EXPECT_EQ(is_served_group(group.name), served) << group.name;
        for (const std::string_view command : group.commands) {
            const std::string name(command);
            // Called without arguments, so a command that needs some may fail; that still counts
            // as reaching its group.
            const CommandAnswer answer = call(name);
            if (!served) {
                expect_error(answer,
                             name + " refused: this host does not provide the " +
                                 std::string(group.name) + " command group",
                             name);
            } else {
                // Answered, or rejected by the group itself (a missing argument, say).
                EXPECT_EQ(answer.error.find("not found"), std::string::npos) << name;
                // Together with the check above it rules out the two answers given when no group
                // takes the command: unknown name and unserved group.
                EXPECT_EQ(answer.error.find("does not provide"), std::string::npos) << name;
            }
        }
    }
    // Window and web-view queries are the platform's, except what the configuration answers.
    platform.queries.clear();
    expect_value(call("window.inner_size"), "from the window", "inner_size");
    expect_value(call("webview.size"), "from the web view", "webview.size");
    // The configuration answers this and the next one with null, which is a success and not an
    // error.
    expect_value(call("window.activity_name"), nullptr, "activity_name");
    expect_value(call("window.scene_identifier"), nullptr, "scene_identifier");
    expect_error(call("webview.toggle_devtools"),
                 "webview.toggle_devtools refused: the developer tools are off in this program "
                 "and cannot be opened",
                 "toggle_devtools");
    // Of the five calls just made only two may show up here: the null answers and the refused
    // developer tools must not reach the platform.
    EXPECT_EQ(platform.queries, (std::vector<std::string>{"window.inner_size", "webview.size"}));
}

TEST_F(Commands, ApplicationInformationComesFromTheConfiguration) {
    // The values are compared as JSON, so null and false are distinct answers, and neither equals
    // a text that spells it.
    const std::pair<const char*, json> cases[] = {
        {"app.name", "tansyfold"},
        {"app.version", "0.1.0"},
        {"app.identifier", "org.tansyfold.inventory"},
        {"app.shell_version", "0.1.0"},
        {"app.package_type", nullptr},
        {"app.supports_multiple_windows", false},
    };
    for (const auto& [name, value] : cases) expect_value(call(name), value, name);
    // Registering and removing a listener both succeed with null.
    expect_value(call("app.register_listener", {{"event", "back"}, {"handler", 4}}), nullptr,
                 "reg");
    expect_value(call("app.remove_listener", {{"event", "back"}, {"handler", 4}}), nullptr, "rm");
    // The space makes the event name invalid, and the error repeats the name as it was given.
    expect_error(call("app.register_listener", {{"event", "a b"}, {"handler", 4}}),
                 "app.register_listener: invalid event name: a b", "bad name");
}

TEST_F(Commands, MalformedArgumentsAreRejectedNotThrown) {
    // The arguments are raw text because some rows are not JSON at all. The others are valid JSON
    // of the wrong shape: a list in place of an object, a missing key, or a value of the wrong
    // type, such as 1.5 for a handler.
    const struct {
        const char* name;
        std::string arguments;
        const char* error;
    } cases[] = {
        {"path.join", "not json", "path.join: the arguments must be a JSON object"},
        {"path.join", "[1, 2]", "path.join: the arguments must be a JSON object"},
        {"path.join", "{}", "path.join: missing argument paths"},
        {"path.join", R"({"paths": "a"})", "path.join: argument paths must be a list of text"},
        {"path.join", R"({"paths": ["a", 1]})", "path.join: argument paths must be a list of text"},
        {"path.dirname", R"({"path": null})", "path.dirname: argument path must be text"},
        {"event.listen", R"({"event": "x", "handler": 1.5})",
         "event.listen: argument handler must be a whole number"},
        {"event.emit", R"({"event": ""})", "event.emit: invalid event name: "},
        {"event.emit_to", R"({"event": "x"})", "event.emit_to: missing argument target"},
    };
    for (const auto& c : cases) {
        // Goes straight to the dispatcher, since the fixture's call() takes parsed JSON and could
        // not pass on a broken text.
        expect_error(dispatcher.dispatch({.name = c.name,
                                          .arguments = c.arguments,
                                          .window_label = "main",
                                          .origin = std::string(context.page_origin())}),
                     c.error, c.arguments);
    }
    // No arguments at all is an empty set of them.
    expect_value(dispatcher.dispatch({.name = "app.name",
                                      .arguments = "",
                                      .window_label = "main",
                                      .origin = std::string(context.page_origin())}),
                 "tansyfold", "no arguments");
}

TEST_F(Commands, KnownDirectoriesComeFromThePlatformAndStayInside) {
    // The rule is judged on the normalized path: "a/../b" comes back to "b" and is allowed, while
    // "a/../../other" climbs one level too far and is refused. An absolute path is refused as
    // well, and "..hidden" is a plain name, not a step up. The app_ directories add the program's
    // identifier to the platform's folder.
    const struct {
        json args;
        const char* path;  // nullptr: refused with `error`
        const char* error;
    } cases[] = {
        {{{"directory", "download"}}, "/home/u/Downloads", nullptr},
        {{{"directory", "home"}, {"path", "saves/./Key.sav"}}, "/home/u/saves/Key.sav", nullptr},
        {{{"directory", "app_data"}}, "/home/u/.local/share/org.tansyfold.inventory", nullptr},
        {{{"directory", "app_config"}, {"path", "a/../b"}},
         "/home/u/.config/org.tansyfold.inventory/b",
         nullptr},
        {{{"directory", "home"}, {"path", "..hidden"}}, "/home/u/..hidden", nullptr},
        {{{"directory", "music"}},
         nullptr,
         "path.resolve_directory: the music folder is not defined on this system"},
        {{{"directory", "app_cache"}},
         nullptr,
         "path.resolve_directory: the app_cache folder is not defined on this system"},
        {{{"directory", "home"}, {"path", "../other"}},
         nullptr,
         "path.resolve_directory: path must stay inside the folder: ../other"},
        {{{"directory", "home"}, {"path", "a/../../other"}},
         nullptr,
         "path.resolve_directory: path must stay inside the folder: a/../../other"},
        {{{"directory", "home"}, {"path", "/etc/passwd"}},
         nullptr,
         "path.resolve_directory: path must stay inside the folder: /etc/passwd"},
        {{{"directory", "Home"}}, nullptr, "path.resolve_directory: unknown directory: Home"},
    };
    for (const auto& c : cases) {
        // An unknown folder and a path that leaves its folder must both come back as an error
        // answer, not as an exception.
        const CommandAnswer answer = call("path.resolve_directory", c.args);
        if (c.path) {
            expect_value(answer, c.path, c.args.dump());
        } else {
            expect_error(answer, c.error, c.args.dump());
        }
    }
    // The parts make /srv/work/saves/../Key.sav, which normalizes to /srv/work/Key.sav.
    expect_value(call("path.resolve", {{"paths", {"saves", "../Key.sav"}}}), "/srv/work/Key.sav",
                 "resolve against the working directory");
}

TEST_F(Commands, EventsReachTheListenersOfTheirNameAndTarget) {
    // Registers a listener and returns the id the core gave it. That id is what unlisten takes,
    // and it differs from the handler number.
    auto listen = [&](const char* event, const json& target, int handler) {
        json args = {{"event", event}, {"handler", handler}};
        // A null target is left out of the arguments, which makes a listener without a target.
        if (!target.is_null()) args["target"] = target;
        const CommandAnswer answer = call("event.listen", args);
        EXPECT_TRUE(answer.ok) << answer.error;
        return answer.value;
    };
    const json any = listen("saved", nullptr, 10);
    const json main = listen("saved", "main", 11);
    const json other = listen("saved", "other", 12);
    listen("loaded", nullptr, 13);
    // Ids count up from 1 in order of registration across all event names, so the "loaded"
    // listener registered just before this has id 4.
    EXPECT_EQ(json::array({any, main, other}), json::array({1, 2, 3}));

    // Runs an action and returns the handlers it reached, in order of delivery. Clearing first
    // drops what earlier actions delivered, so a result belongs to its own action.
    auto heard = [&](const std::function<void()>& action) {
        platform.delivered.clear();
        action();
        std::vector<std::int64_t> handlers;
        for (const auto& [handler, event] : platform.delivered) handlers.push_back(handler);
        return handlers;
    };
    const auto calling = [&](const char* command, const json& args) {
        // Copies the arguments into the lambda: it runs only later in the loop, when the temporary
        // that args refers to is gone.
        return [this, command, args] { call(command, args); };
    };
    // A listener without a target hears an event whatever its target, while one with a target
    // hears it only when the labels match or the event is sent to all. So "x" reaches handler 10
    // alone, and "main" reaches 10 and 11.
    const struct {
        const char* what;
        std::function<void()> action;
        std::vector<std::int64_t> handlers;
    } cases[] = {
        {"emit reaches every listener of the name",
         calling("event.emit", {{"event", "saved"}, {"payload", 1}}),
         {10, 11, 12}},
        {"emit_to main: untargeted and main's",
         calling("event.emit_to", {{"event", "saved"}, {"target", "main"}}),
         {10, 11}},
        {"emit_to a label nobody listens for: untargeted only",
         calling("event.emit_to", {{"event", "saved"}, {"target", "x"}}),
         {10}},
        {"the window's own change", [&] { dispatcher.emit_to("main", "saved", 5); }, {10, 11}},
        {"another name", calling("event.emit", {{"event", "unheard"}}), {}},
    };
    // Comparing the whole vectors checks the order of delivery too, which is the order of
    // registration.
    for (const auto& c : cases) EXPECT_EQ(heard(c.action), c.handlers) << c.what;

    call("event.emit", {{"event", "loaded"}, {"payload", {{"n", 1}}}});
    // The table's last row delivered nothing after its clearing, so the single entry is this
    // emit's. ASSERT stops the test here otherwise, before the next line reads element 0.
    ASSERT_EQ(platform.delivered.size(), 1u);
    // The event carries the listener's own id, 4, so the page can tell which registration it
    // answers.
    EXPECT_EQ(platform.delivered[0].second,
              (json{{"event", "loaded"}, {"id", 4}, {"payload", {{"n", 1}}}}));

    // Unlisten hands back the handler so the page can drop it; a second time there is none.
    expect_value(call("event.unlisten", {{"event", "saved"}, {"eventId", 2}}), 11, "unlisten");
    // Taking a listener off twice is not an error; the second call simply has no handler to hand
    // back.
    expect_value(call("event.unlisten", {{"event", "saved"}, {"eventId", 2}}), nullptr, "again");
    // Id 1 belongs to "saved", so under the name "loaded" it matches nothing and must leave that
    // listener in place.
    expect_value(call("event.unlisten", {{"event", "loaded"}, {"eventId", 1}}), nullptr,
                 "wrong name");
    // Handler 11 is gone through its unlisten, and 10 is still there, which shows that the call
    // with the wrong name removed nothing.
    EXPECT_EQ(heard(calling("event.emit", {{"event", "saved"}})),
              (std::vector<std::int64_t>{10, 12}));

    // After this no listener is left, with or without a target, so the same emit reaches nobody.
    dispatcher.forget_listeners();
    EXPECT_EQ(heard(calling("event.emit", {{"event", "saved"}})), std::vector<std::int64_t>{});
}

TEST(EventName, LettersDigitsAndFourMarks) {
    // Between them these names use letters in both cases, a digit, and the four marks colon,
    // hyphen, underscore and slash.
    for (const char* good : {"saved", "window:resized", "a-b_c/d", "X9"}) {
        EXPECT_TRUE(valid_event_name(good)) << good;
    }
    // The dot is refused although command names use it, and so are letters outside ASCII and a
    // line feed at the end of an otherwise good name.
    for (const char* bad : {"", "a b", "a.b", "a|b", "é", "a\n"}) {
        EXPECT_FALSE(valid_event_name(bad)) << bad;
    }
}

TEST(OriginOf, SchemeAndAuthorityOfAnAbsoluteUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"tansy://localhost/index.html", "tansy://localhost"},
        {"tansy://localhost", "tansy://localhost"},
        {"TANSY://LocalHost/x?y#z", "tansy://localhost"},
        {"tansy://other/index.html", "tansy://other"},
        {"http://example.org:8080/a", "http://example.org:8080"},
        {"tansy://user@localhost/", "tansy://localhost"},
        {"tansy://evil@other/", "tansy://other"},
        // A backslash ends the host as a slash does, where parsers read it as one, and a host
        // with one is no host anywhere else: what follows it is never the authority.
        {"http://evil.example\\@tansy.localhost/", "http://evil.example"},
        {"tansy://evil\\@localhost/", "tansy://evil"},
        {"http://tansy.localhost\\x", "http://tansy.localhost"},
        {"data:text/html,<p>", ""},
        {"about:blank", ""},
        {"file:///home/u/x.html", ""},
        {"/index.html", ""},
        {"", ""},
        {"1tansy://localhost/", ""},
    };
    for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of(url), origin) << url;
}

TEST(Paths, Normalize) {
    // A trailing slash is kept, and a path that comes down to nothing becomes ".", so "a/../"
    // gives "./". Each ".." removes the name before it: in "a/../../b" the first takes away "a"
    // and the second stays, giving "../b". In an absolute path a ".." at the root is dropped
    // instead, so "/a/../../b" gives "/b".
    const std::pair<const char*, const char*> cases[] = {
        {"", "."},
        {".", "."},
        {"./", "./"},
        {"a/./b", "a/b"},
        {"a//b/", "a/b/"},
        {"a/b/..", "a"},
        {"a/..", "."},
        {"a/../", "./"},
        {"../a", "../a"},
        {"a/../../b", "../b"},
        {"../../a/..", "../.."},
        {"/", "/"},
        {"//", "/"},
        {"/..", "/"},
        {"/a/../../b", "/b"},
        {"/a/b/", "/a/b/"},
        {"..a/.b", "..a/.b"},
    };
    for (const auto& [path, normal] : cases) EXPECT_EQ(path_normalize(path), normal) << path;
}

TEST(Paths, JoinAndResolve) {
    using Parts = std::vector<std::string>;
    // Empty parts are skipped, and the rest is put together with slashes and then normalized:
    // "/a", "b/" and "../c" make /a/b/../c, which becomes /a/c.
    const std::pair<Parts, const char*> joins[] = {
        {{}, "."},
        {{"", ""}, "."},
        {{"a", "b"}, "a/b"},
        {{"/a", "b/", "../c"}, "/a/c"},
        {{"a", "/b"}, "a/b"},  // a later part is not a new root
        {{"a", "", "b"}, "a/b"},
        {{"..", "x"}, "../x"},
    };
    for (const auto& [parts, joined] : joins) EXPECT_EQ(path_join(parts), joined) << joined;

    // Unlike joining, resolving gives an absolute path: relative parts are set on the base, and a
    // trailing slash is dropped. Four ".." from /base/dir use up its two names and then stay at
    // the root.
    const std::pair<Parts, const char*> resolves[] = {
        {{}, "/base/dir"},
        {{"a"}, "/base/dir/a"},
        {{"a/"}, "/base/dir/a"},
        {{"/x", "y"}, "/x/y"},
        {{"/x", "/y", "z"}, "/y/z"},  // the last absolute part starts over
        {{"..", "..", "..", ".."}, "/"},
        {{"", "b"}, "/base/dir/b"},
    };
    for (const auto& [parts, resolved] : resolves) {
        EXPECT_EQ(path_resolve("/base/dir", parts), resolved) << resolved;
    }
}

TEST(Paths, Components) {
    // Each row splits one path. A trailing slash does not count, so "/home/u/" has the name "u" in
    // "/home". An extension starts at the last dot of the name: a dot that begins the name gives
    // none, a dot that ends it gives ".", and a dot in a folder's name, as in "d.x/file", is not
    // looked at.
    const struct {
        const char* path;
        const char* dirname;
        const char* basename;
        const char* extname;
        bool absolute;
    } cases[] = {
        {"/home/u/Key.sav", "/home/u", "Key.sav", ".sav", true},
        {"/home/u/", "/home", "u", "", true},
        {"Key.sav", ".", "Key.sav", ".sav", false},
        {"a//b", "a", "b", "", false},
        {"/a", "/", "a", "", true},
        {"/", "/", "", "", true},
        {"", ".", "", "", false},
        {".profile", ".", ".profile", "", false},
        {"a/.profile.bak", "a", ".profile.bak", ".bak", false},
        {"archive.tar.gz", ".", "archive.tar.gz", ".gz", false},
        {"name.", ".", "name.", ".", false},
        {"..", ".", "..", "", false},
        {"d.x/file", "d.x", "file", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_dirname(c.path), c.dirname) << c.path;
        EXPECT_EQ(path_basename(c.path), c.basename) << c.path;
        EXPECT_EQ(path_extname(c.path), c.extname) << c.path;
        EXPECT_EQ(path_is_absolute(c.path), c.absolute) << c.path;
    }
    // The second argument is an ending to take off the name.
    EXPECT_EQ(path_basename("/u/Key.sav", ".sav"), "Key");
    EXPECT_EQ(path_basename("/u/Key.sav", "Key.sav"), "Key.sav");  // never down to nothing
    // An ending the name does not have leaves it whole.
    EXPECT_EQ(path_basename("/u/Key.sav", ".dat"), "Key.sav");
}

}  // namespace
}  // namespace tansy
