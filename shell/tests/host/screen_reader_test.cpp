// The notice that a screen reader cannot read the page, in the real program on a private session
// bus whose accessibility status is a stand-in of the test's own (a11y-status).
#include "harness.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tansy::test {
namespace {

constexpr const char* kNotice =
    "Your screen reader cannot read this page here: this system's GTK {version} cannot pass web "
    "pages on to screen readers. On a newer system, with GTK 4.14 or later (Debian 13, Ubuntu "
    "24.04 or newer), it can.";

// A session bus of the test's own, and on it the accessibility bus's status with a screen reader
// running or not.
class SessionBus {
  public:
    explicit SessionBus(bool screen_reader)
        : m_daemon({TANSY_DBUS_DAEMON, "--session", "--nofork", "--print-address=1"}, {}) {
        m_address = m_daemon.read_line(30s).value_or("");
        m_status.emplace(
            std::vector<std::string>{TANSY_A11Y_STATUS, screen_reader ? "true" : "false"},
            std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", m_address}});
        EXPECT_EQ(m_status->read_line(30s), "owned");
    }
    const std::string& address() const { return m_address; }
    Process& status() { return *m_status; }
    // Waits for the program to read whether a screen reader runs.
    bool read_by_program() {
        std::optional<std::string> line;
        do {
            line = m_status->read_line(60s);
        } while (line && *line != "read ScreenReaderEnabled");
        return line.has_value();
    }
    void set_screen_reader(bool running) {
        m_status->write_line(running ? "true" : "false");
        std::optional<std::string> line;
        do {
            line = m_status->read_line(30s);
        } while (line && *line != "changed");
        EXPECT_EQ(line, "changed");
    }

  private:
    Process m_daemon;
    std::string m_address;
    std::optional<Process> m_status;
};

class ScreenReader : public testing::Test {
  protected:
    // The bar's messages once the program has had `settle` to say something after reading.
    nlohmann::json notices_after(Driver& driver, std::chrono::milliseconds settle) {
        std::this_thread::sleep_for(settle);
        return driver.send("notices").value;
    }
    VirtualDisplay display;
};

TEST_F(ScreenReader, AnOlderGtkTellsOnceInTheUsersLanguage) {
    for (const char* lang : {"C.UTF-8", "ko_KR.UTF-8"}) {
        SessionBus bus(true);
        ProgramEnv env{display};
        env.vars["LANG"] = lang;
        env.vars["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
        Driver driver(env, {"--gtk-version", "4.8.3"});
        driver.wait_load();
        std::string expected =
            driver.send("translate " + nlohmann::json(kNotice).dump()).value.get<std::string>();
        expected.replace(expected.find("{version}"), 9, "4.8.3");
        nlohmann::json notices;
        EXPECT_TRUE(eventually([&] {
            notices = driver.send("notices").value;
            return notices["messages"].size() == 1;
        })) << lang
            << ": " << notices;
        EXPECT_EQ(notices["messages"][0]["kind"], "info") << lang;
        EXPECT_EQ(notices["text"], expected) << lang;
        if (std::string_view(lang) != "C.UTF-8") {
            EXPECT_NE(expected, kNotice) << "not translated";
        }

        // Once: the reader stopping and starting again, or the page reloading, says nothing more.
        driver.send("dismiss-notices");
        bus.set_screen_reader(false);
        bus.set_screen_reader(true);
        driver.js("location.reload();");
        EXPECT_EQ(notices_after(driver, 2s)["shown"], 1) << lang;
    }
}

TEST_F(ScreenReader, NothingIsSaidWithoutAScreenReaderOrOnANewerGtk) {
    {
        // No screen reader: nothing, until one starts.
        SessionBus bus(false);
        ProgramEnv env{display};
        env.vars["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
        Driver driver(env, {"--gtk-version", "4.8.3"});
        driver.wait_load();
        ASSERT_TRUE(bus.read_by_program());
        EXPECT_EQ(notices_after(driver, 2s)["shown"], 0);
        bus.set_screen_reader(true);
        EXPECT_TRUE(eventually([&] { return driver.send("notices").value["shown"] == 1; }));
    }
    {
        // GTK 4.14 passes the page on: the bus is not even asked.
        SessionBus bus(true);
        ProgramEnv env{display};
        env.vars["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
        Driver driver(env, {"--gtk-version", "4.14.0"});
        driver.wait_load();
        EXPECT_EQ(notices_after(driver, 3s)["shown"], 0);
        EXPECT_EQ(bus.status().read_line(100ms), std::nullopt);
    }
    {
        // No accessibility bus at all on the session bus: nothing, and no fault.
        Process daemon({TANSY_DBUS_DAEMON, "--session", "--nofork", "--print-address=1"}, {});
        ProgramEnv env{display};
        env.vars["DBUS_SESSION_BUS_ADDRESS"] = daemon.read_line(30s).value_or("");
        Driver driver(env, {"--gtk-version", "4.8.3"});
        driver.wait_load();
        EXPECT_EQ(notices_after(driver, 2s)["shown"], 0);
    }
}

}  // namespace
}  // namespace tansy::test
