// What reaches the program's save endpoint and from where: the page's bytes go to the program's
// own origin alone, no other document or frame can start a save, a page that goes silent ends its
// save, an empty file lands, and saving leaves no descriptor open.
#include "page_fixture.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

namespace tansy::test {
namespace {

namespace fs = std::filesystem;

using SaveRequests = PageTest;

// A listener on the loopback address that counts the connections made to it.
class LoopbackListener {
  public:
    LoopbackListener() {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(m_socket, 16) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no loopback listener";
            return;
        }
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackListener() {
        if (m_socket >= 0) ::close(m_socket);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return m_port; }
    int connections() {
        for (int peer; (peer = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ::close(peer);
            ++m_connections;
        }
        return m_connections;
    }

  private:
    int m_socket = -1;
    int m_port = 0;
    int m_connections = 0;
};

// A base element changes where the page's relative addresses lead; the save's bytes and its
// token still go to the program alone.
TEST_F(SaveRequests, TheBytesGoToTheProgramWhateverBaseThePageSets) {
    LoopbackListener listener;
    Driver driver(env);
    const XWindow window = open(driver);
    choose_through_the_file_input(driver, window, {saves() / "Key.sav", saves() / "user.dat"});
    driver.js(
        "const base = document.createElement('base');"
        "base.href = 'http://127.0.0.1:" +
        std::to_string(listener.port()) +
        "/elsewhere/';"
        "document.head.prepend(base); return document.baseURI;");
    click(driver, window, "#saveBtn");
    EXPECT_TRUE(eventually([&] {
        return read_file(env.downloads() / "Key.sav").size() == key_sav.size() &&
               read_file(env.downloads() / "user.dat").size() == user_dat.size();
    })) << driver.send("notices").value;
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(listener.connections(), 0);
}

// The save's scripts are in the program's own top-level document alone: a page of another
// origin, or a frame inside the program's page, that asks for a save as the page's side does is
// not heard, and nothing lands.
TEST_F(SaveRequests, NoOtherDocumentNorFrameCanStartASave) {
    // A document of another origin is shown below, which the program itself never lets
    // happen.
    Driver driver(env, {"--let-foreign-pages"});
    open(driver);
    // Asks in `document` (of `view`) as the program's page hook does; whether anything took it.
    const std::string ask = R"(
        const ask = (view, name) => {
            const url = view.URL.createObjectURL(new view.Blob(['not yours']));
            const request = new view.CustomEvent('tansy-save', {
                cancelable: true,
                detail: JSON.stringify({url, name, batch: 99})});
            return !view.document.dispatchEvent(request);
        };)";
    const nlohmann::json in_frame = driver.js(ask + R"(
        const frame = document.createElement('iframe');
        const loaded = new Promise(resolve => frame.addEventListener('load', resolve));
        frame.src = 'tansy://localhost/index.html';
        document.body.append(frame);
        await loaded;
        return ask(frame.contentWindow, 'frame.sav');)");
    EXPECT_EQ(in_frame, false);

    driver.send("load-uri tansy://other/index.html");
    ASSERT_TRUE(eventually([&] { return driver.send("loads").value == 2; }));
    EXPECT_EQ(driver.js(ask + "return ask(window, 'other.sav');"), false);
    // The program's own page, for comparison, is heard.
    driver.send("load-uri tansy://localhost/index.html");
    ASSERT_TRUE(eventually([&] { return driver.send("loads").value == 3; }));
    EXPECT_EQ(driver.js(ask + "return ask(window, 'own.sav');"), true);
    EXPECT_TRUE(downloaded("own.sav", "not yours"));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(names_in(env.downloads()), std::set<std::string>{"own.sav"});
}

// A page that begins a file and then sends nothing more (a hung page, a sender that lost its
// way) does not leave the save running: after the stall time it fails and says why.
TEST_F(SaveRequests, ASaveWhosePageGoesSilentFailsAndSaysWhy) {
    Driver driver(env, {"--save-stall", "2000"});
    const XWindow window = open(driver);
    const Reply begun = driver.js_in("tansy-save", R"(
        const channel = window.webkit.messageHandlers.tansySave;
        const token = await channel.postMessage({op: 'begin', name: 'silent.sav', batch: 1});
        await channel.postMessage({op: 'size', token, size: 8});
        const response = await fetch('tansy://localhost/.save/' + token + '/0',
                                     {method: 'POST', body: new Uint8Array(4)});
        return response.ok;)");
    EXPECT_TRUE(begun.ok && begun.value == true) << begun.value;
    nlohmann::json notices;
    EXPECT_TRUE(eventually(
        [&] {
            notices = driver.send("notices").value;
            return notices["text"].get<std::string>().find(
                       "Could not save silent.sav: the page sent nothing more for 2 seconds, so "
                       "the save was given up. Save again.") != std::string::npos;
        },
        20s))
        << notices;
    EXPECT_EQ(names_in(env.downloads()), std::set<std::string>{});
    x.close(window);
    EXPECT_EQ(driver.process().wait(30s), 0) << driver.process().stderr_text();
}

// The process's open descriptors, with what each one is. The web engine's memory monitor opens
// files of /proc and /sys at a time of its own choosing and keeps them; they are left out.
std::map<int, std::string> open_descriptors(pid_t pid) {
    std::map<int, std::string> descriptors;
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (target.starts_with("/proc/") || target.starts_with("/sys/")) continue;
        descriptors[std::stoi(entry.path().filename().string())] = target;
    }
    return descriptors;
}

// The page can hand out an empty file: it lands, empty, under its name. A hundred saves later
// the program holds no more descriptors than before them.
TEST_F(SaveRequests, AnEmptyFileLandsAndAHundredSavesLeaveNoDescriptorOpen) {
    Driver driver(env);
    open(driver);
    const auto save = [&](const std::string& key_bytes, const std::string& dat_bytes) {
        driver.js(R"(
            for (const [name, bytes] of [['Key.sav', ')" +
                  key_bytes + "'], ['user.dat', '" + dat_bytes + R"(']]) {
                const a = document.createElement('a');
                a.href = URL.createObjectURL(new Blob([bytes]));
                a.download = name;
                a.click();
            })");
    };
    save("", "");
    ASSERT_TRUE(eventually([&] {
        return fs::exists(env.downloads() / "Key.sav") && fs::exists(env.downloads() / "user.dat");
    })) << driver.send("notices").value;
    EXPECT_EQ(fs::file_size(env.downloads() / "Key.sav"), 0u);
    EXPECT_EQ(fs::file_size(env.downloads() / "user.dat"), 0u);

    std::this_thread::sleep_for(1s);
    const std::map<int, std::string> before = open_descriptors(driver.process().pid());
    for (int n = 1; n <= 100; ++n) {
        save("key " + std::to_string(n), n % 2 ? "" : "dat");
        // Each save is waited for, as a user would save again only after the last one.
        const std::string suffix = " (" + std::to_string(n) + ")";
        ASSERT_TRUE(eventually([&] {
            return read_file(env.downloads() / ("Key" + suffix + ".sav")) ==
                       "key " + std::to_string(n) &&
                   fs::exists(env.downloads() / ("user" + suffix + ".dat"));
        })) << n
            << ": " << driver.send("notices").value;
    }
    std::map<int, std::string> after;
    // The engine's own descriptors come and go; the program's are all closed once it is idle.
    EXPECT_TRUE(eventually(
        [&] {
            after = open_descriptors(driver.process().pid());
            return after.size() == before.size();
        },
        10s))
        << testing::PrintToString(before) << " before the saves, " << testing::PrintToString(after)
        << " after";
}

}  // namespace
}  // namespace tansy::test
