// The command bridge's WebView2 transport: its scripts, command messages and their answers, and
// the window's changes for the page's listeners.
#include "bridge_scripts.hpp"
#include "environment_options.hpp"
#include "host_harness.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace tansy::win32::testing {
namespace {

using nlohmann::json;

TEST(Bridge, AddsTheBridgeScriptsWithTheWebViewTransport) {
    const auto state = std::make_shared<EngineState>();
    // The double's run ends with 0 when the host started and closed normally; the scripts it was
    // given stay in the state for the checks below.
    EXPECT_EQ(run_with_double(state), 0);
    const std::vector<std::string> scripts = page_scripts({
        .channel = "window.chrome.webview",
        .window_label = "main",
        .webview_label = "main",
        .paths = {.separator = "\\", .delimiter = ";"},
    });
    // The saves' script comes after them.
    ASSERT_EQ(state->scripts.size(), scripts.size() + 1);
    // Compared position by position, because the engine runs the scripts of a new document in the
    // order they were added and a later one may build on an earlier one.
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        EXPECT_EQ(state->scripts[i], widen(scripts[i])) << "script " << i + 1;
    }
}

TEST(Bridge, CarriesCommandsThroughWebMessages) {
    // When granted is false, refusal is the exact text the page gets back; for granted commands it
    // stays empty and the expected payload is built in the loop.
    struct Case {
        std::wstring source;
        std::string command;
        bool granted;
        std::string refusal;
    };
    // The origin has no path and no final slash, unlike the source addresses in the table, which
    // name a document. It goes into the expected script of granted commands alone.
    const std::string own = "http://tansy.localhost";
    const std::vector<Case> cases = {
        {L"http://tansy.localhost/index.html", "app.name", true, ""},
        {L"http://tansy.localhost/index.html", "window.inner_size", true, ""},
        {L"http://tansy.localhost/index.html", "window.set_title", false,
         "window.set_title not allowed on window main from origin http://tansy.localhost"},
        {L"http://tansy.localhost/index.html", "greet", false, "Command greet not found"},
    };
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(
        run_with_double(
            state,
            [&](HWND main, HWND, Events& events) {
                for (const Case& each : cases) {
                    // The two ids tell the outcome apart: an answer that carries 7 is a success
                    // and one that carries 8 an error, whatever the payload says.
                    const json message = {{"cmd", each.command},
                                          {"callback", 7},
                                          {"error", 8},
                                          {"payload", json::object()}};
                    // Cleared before each message, so that the single script found afterwards is
                    // known to answer this command and not the one before it.
                    state->executed_scripts.clear();
                    events.web_message(each.source, widen(message.dump()));
                    ASSERT_EQ(state->executed_scripts.size(), 1u) << each.command;
                    json answer;
                    if (!each.granted) {
                        answer = {{"callback", 8}, {"payload", each.refusal}};
                    } else if (each.command == "app.name") {
                        answer = {{"callback", 7}, {"payload", "tansyfold"}};
                    } else {
                        // The expected size is read from the live window, since the client area
                        // depends on the frame around it. A client rectangle starts at 0, 0, so
                        // its right and bottom are the width and height.
                        const RECT client = client_rect(main);
                        answer = {
                            {"callback", 7},
                            {"payload", {{"width", client.right}, {"height", client.bottom}}}};
                    }
                    EXPECT_EQ(
                        state->executed_scripts.front(),
                        widen(answer_script(answer.dump(), each.granted ? own : std::string())))
                        << each.command;
                }
                // Not a command message: nothing to answer.
                state->executed_scripts.clear();
                events.web_message(L"http://tansy.localhost/index.html", L"hello");
                EXPECT_TRUE(state->executed_scripts.empty());

                // A document of another origin, or one the engine cannot name, is not answered,
                // and what it sent is not even read.
                const json call = {{"cmd", "app.name"},
                                   {"callback", 7},
                                   {"error", 8},
                                   {"payload", json::object()}};
                // The second address begins with the program's own origin but names another host,
                // so comparing prefixes would take it for the program's page. The whole origin has
                // to be equal.
                for (const wchar_t* source :
                     {L"https://example.org/page", L"http://tansy.localhost.example.org/", L""}) {
                    // web_message returns whether the host fetched the message's text. False shows
                    // that the source was checked first and the text left alone, which an empty
                    // script list would not prove.
                    EXPECT_FALSE(events.web_message(source, widen(call.dump()))) << narrow(source);
                    EXPECT_TRUE(state->executed_scripts.empty()) << narrow(source);
                }
            }),
        0);
}

// The program's own page can post messages as deep and as long as it likes: nothing is read deeper
// than the bridge ever sends, and nothing of a message far longer than it ever sends.
TEST(Bridge, ADeeplyNestedMessageIsRefusedWithoutHarm) {
    // For a depth of 3 this gives "[[[]]]": valid JSON whose only feature is its depth.
    const auto nested = [](std::size_t depth) {
        return std::wstring(depth, L'[') + std::wstring(depth, L']');
    };
    const auto message = [](const std::wstring& payload) {
        // The payload is pasted in as text, so it must be valid JSON itself. The message object
        // and the payload object add two levels: nested(60) arrives 62 deep.
        return LR"({"cmd":"app.name","callback":7,"error":8,"payload":{"deep":)" + payload + L"}}";
    };
    const std::string own = "http://tansy.localhost";
    const struct {
        const char* name;
        std::wstring source;
        std::size_t depth;
        // The deep message still gets an answer, through its error id 8 and with the command's
        // name in the text. That differs from the overlong message at the end, which gets none.
        json answer;
        std::string origin;
    } cases[] = {
        {"own, half a million deep",
         L"http://tansy.localhost/index.html",
         500'000,
         {{"callback", 8}, {"payload", "app.name: the arguments are nested too deeply"}},
         ""},
        {"own, as deep as the bridge reads",
         L"http://tansy.localhost/index.html",
         60,
         {{"callback", 7}, {"payload", "tansyfold"}},
         own},
    };
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(
                  state,
                  [&](HWND, HWND, Events& events) {
                      for (const auto& each : cases) {
                          state->executed_scripts.clear();
                          // Half a million brackets would exhaust the stack of a parser that calls
                          // itself for each level, so reaching the next line at all is part of the
                          // test.
                          events.web_message(each.source, message(nested(each.depth)));
                          ASSERT_EQ(state->executed_scripts.size(), 1u) << each.name;
                          EXPECT_EQ(state->executed_scripts.front(),
                                    widen(answer_script(each.answer.dump(), each.origin)))
                              << each.name;
                      }
                      // Two million characters, however shallow, are not answered.
                      state->executed_scripts.clear();
                      // The payload is one quoted string, so the message is no deeper than an
                      // ordinary one and its length is the only thing left to refuse it for.
                      events.web_message(L"http://tansy.localhost/index.html",
                                         message(L'"' + std::wstring(2'000'000, L'x') + L'"'));
                      EXPECT_TRUE(state->executed_scripts.empty());
                  }),
              0);
}

TEST(Bridge, WindowChangesReachThePagesListenersUntilTheNextDocument) {
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(
        run_with_double(
            state,
            [&](HWND main, HWND, Events& events) {
                // Two kinds of id are in play: callback 1 gets the one answer to this command,
                // while handler 9 is what later events are sent to.
                const json listen = {
                    {"cmd", "event.listen"},
                    {"callback", 1},
                    {"error", 2},
                    {"payload", {{"event", "window:resized"}, {"target", "main"}, {"handler", 9}}}};
                events.web_message(L"http://tansy.localhost/index.html", widen(listen.dump()));
                ASSERT_EQ(state->executed_scripts.size(), 1u);
                // The first listener gets the id 1. The same id has to come back in each event, as
                // the expected event below shows.
                const json listener_id = 1;
                EXPECT_EQ(
                    state->executed_scripts.back(),
                    widen(answer_script(json({{"callback", 1}, {"payload", listener_id}}).dump(),
                                        "http://tansy.localhost")));

                // SWP_NOMOVE makes the two zeros meaningless. The size is that of the whole
                // window, so the client area is read afterwards. The window gets its size message
                // before SetWindowPos returns, so the event's script can be checked at once,
                // without a message loop in between.
                SetWindowPos(main, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER);
                const RECT client = client_rect(main);
                const json event = {
                    {"event", "window:resized"},
                    {"id", listener_id},
                    {"payload", {{"width", client.right}, {"height", client.bottom}}}};
                ASSERT_FALSE(state->executed_scripts.empty());
                // The last script is taken because the answer to event.listen is still in the list
                // ahead of it.
                EXPECT_EQ(state->executed_scripts.back(),
                          widen(answer_script(json({{"callback", 9}, {"payload", event}}).dump(),
                                              "http://tansy.localhost")));

                // A new document has none of the old one's listeners.
                events.content_loading();
                state->executed_scripts.clear();
                // The size has to differ from 700 by 500: setting the same size again would send
                // no size message, and the empty list would then prove nothing about the
                // listeners.
                SetWindowPos(main, nullptr, 0, 0, 720, 520, SWP_NOMOVE | SWP_NOZORDER);
                EXPECT_TRUE(state->executed_scripts.empty());
            }),
        0);
}

}  // namespace
}  // namespace tansy::win32::testing
