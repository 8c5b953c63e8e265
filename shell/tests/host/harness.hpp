// What the host tests need around the real program: a private X server, child processes with
// pipes, a client of the test driver's line protocol, and (x_client.hpp) an X client to look at
// and poke the window the way a user would.
#pragma once

#include "x_client.hpp"

#include <sys/types.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tansy::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// A child process with its stdin and stdout on pipes and its stderr in a file. Its environment is
// `env`, with a session bus address that reaches no bus unless `env` names one.
class Process {
  public:
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
    ~Process();  // kills and reaps a child that is still running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return m_pid; }
    void write_line(std::string_view line);
    void close_stdin();
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // The exit code, or 128 + the signal's number; nothing when it is still running.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void signal(int number);
    std::string stderr_text() const;
    // Live (not zombie) processes still in the child's process group, which the web engine's
    // helper processes share with it (all of them with Debian 12's engine; Debian 13's starts
    // its sandboxed processes in sessions of their own).
    std::vector<pid_t> group_members() const;
    // Live processes the child started, and those they started in turn, wherever their group.
    std::vector<pid_t> descendants() const;

  private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_buffer;
    std::filesystem::path m_stderr_file;
    std::optional<int> m_status;
};

// A private X server for one test, started on a free display.
class VirtualDisplay {
  public:
    VirtualDisplay();
    ~VirtualDisplay();
    const std::string& name() const { return m_name; }

  private:
    std::optional<Process> m_server;
    std::string m_name;
};

// The environment a test gives the program: a private home with its own XDG folders, the
// virtual display, a session bus of its own, and settings that keep GTK hermetic.
struct ProgramEnv {
    explicit ProgramEnv(const VirtualDisplay& display);
    std::map<std::string, std::string> vars;
    TempDir home;
    std::filesystem::path downloads() const { return home.path() / "Downloads"; }

  private:
    std::optional<Process> m_bus;
};

struct Reply {
    bool ok = false;
    nlohmann::json value;  // the result, or the error text
};

// The test driver: the real host with a line protocol for looking inside the web view.
class Driver {
  public:
    explicit Driver(const ProgramEnv& env, std::vector<std::string> extra_args = {});
    Process& process() { return m_process; }
    Reply send(std::string_view command, std::chrono::milliseconds timeout = 60s);
    // Runs an async function body in the page and returns its result; fails the test on error.
    nlohmann::json js(std::string_view body);
    // The same in the page's script world `world`, without failing the test on error.
    Reply js_in(std::string_view world, std::string_view body);
    void wait_load();

  private:
    Process m_process;
};

// A session bus of the test's own (dbus-daemon), for the program and the stand-ins it talks to.
class PrivateBus {
  public:
    PrivateBus();
    const std::string& address() const { return m_address; }
    // The environment a stand-in on this bus runs with.
    std::map<std::string, std::string> env() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", m_address}};
    }

  private:
    Process m_daemon;
    std::string m_address;
};

// What the program announces to screen readers, heard through a stand-in for GTK's announcing
// function put before GTK (announce_recorder.cpp), on any GTK. Made before the program starts,
// with the environment it is to start in.
class Announcements {
  public:
    explicit Announcements(ProgramEnv& env);
    // Every announcement so far, in order: [{priority, text, by}], priority 1 for one said at the
    // next pause and 2 for one said at once.
    nlohmann::json heard() const;

  private:
    std::filesystem::path m_file;
};

// Polls `condition` until it holds or the time is up.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 30s) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// The signals a process blocks (its SigBlk line, bit n - 1 for signal n); nothing once it is gone.
std::optional<unsigned long long> blocked_signals(pid_t pid);

// The web engine's processes that run pages for `program` (its web processes).
std::vector<pid_t> web_processes(const Process& program);

std::filesystem::path program_path();  // the shipped program
std::filesystem::path driver_path();   // the test driver
std::filesystem::path drag_source_path();

}  // namespace tansy::test
