// What the host tests need around the real program: a private X server, child processes with
// pipes, a client of the test driver's line protocol, and an X client to look at and poke the
// window the way a user would.
#pragma once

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

struct _XDisplay;

namespace tansy::test {

using XWindow = unsigned long;  // an X window id, kept apart from Xlib's macros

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

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class XClient {
  public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // The mapped top-level window of the process, waiting for it to appear.
    std::optional<XWindow> wait_window(pid_t pid, std::chrono::milliseconds timeout = 60s);
    std::vector<XWindow> windows_of(pid_t pid);
    std::string title(XWindow window);
    Geometry geometry(XWindow window);  // position on the root, inner size
    std::vector<unsigned long> cardinals(XWindow window, const char* property);
    // Asks the window to close as a window manager's close button does.
    void close(XWindow window);
    // 0xRRGGBB of a pixel of the screen.
    unsigned long pixel(int x, int y);
    // 0xRRGGBB of every pixel of an area of the screen, row by row.
    std::vector<unsigned long> pixels(const Geometry& area);
    // The area's pixels once two looks 300 ms apart agree: painted, and holding still. Nothing when
    // it does not settle within `timeout`.
    std::optional<std::vector<unsigned long>> still_pixels(const Geometry& area,
                                                           std::chrono::milliseconds timeout = 20s);

    // What a window asked the window manager to add to (true) or remove from (false) its state,
    // e.g. {true, "_NET_WM_STATE_FULLSCREEN"}; there is no window manager to grant it here.
    // Requests are seen from the first call on.
    std::vector<std::pair<bool, std::string>> state_requests(XWindow window);
    void move(XWindow window, int x, int y);
    void move_pointer(int x, int y);
    // Presses at `from`, moves in small steps to `to` and releases there, as a hand drags. A
    // press from which the source began no drag (`began` stays false) is released and tried
    // again. The button stays held, the pointer nudged, until `over_target` says the target has
    // seen the drag arrive (or 30 s have passed): a release before the drop handshake ends cancels
    // the drop. Returns whether the target saw the drag before the release.
    bool drag(int from_x, int from_y, int to_x, int to_y, const std::function<bool()>& began,
              const std::function<bool()>& over_target);
    void button(unsigned int button, bool press);
    void click(int x, int y, unsigned int button = 1);
    void key(const char* keysym, std::initializer_list<const char*> modifiers = {});
    void sync();

  private:
    _XDisplay* m_display;
    bool m_watching_root = false;
    std::vector<std::pair<XWindow, std::pair<bool, std::string>>> m_state_requests;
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
