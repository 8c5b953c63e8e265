#include "harness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tansy::test {
namespace {

// Reports errno, so it has to follow the failing call directly. A function that returns its error
// code instead needs that code stored in errno first, as the Process constructor does.
void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tansy-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern has to be a writable buffer and holds the
    // real name afterwards.
    check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    m_path = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when something in the folder
    // cannot be removed.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

Process::Process(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env) {
    int in[2], out[2];
    check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0, "pipe");
    char name[] = "/tmp/tansy-stderr-XXXXXX";
    const int err = mkstemp(name);
    check(err >= 0, "mkstemp");
    m_stderr_file = name;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that clean-up also reaches the web engine's processes.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Every program is given the session bus its test means it to have (the program's own, see
    // ProgramEnv), or none: without an address, GLib would start a bus of its own through
    // dbus-launch where dbus-x11 is installed, which writes to the home and leaves a daemon in the
    // program's process group. Nothing can ever be below /dev/null, so this address reaches no bus
    // and starts none.
    std::map<std::string, std::string> environment = env;
    environment.try_emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus");
    std::vector<std::string> env_strings;
    for (const auto& [key, value] : environment) env_strings.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const int rc = posix_spawn(&m_pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(in[0]);
    close(out[1]);
    close(err);
    m_stdin = in[1];
    m_stdout = out[0];
    if (rc != 0) {
        errno = rc;
        check(false, "posix_spawn " + argv[0]);
    }
}

Process::~Process() {
    // Only wait() sets m_status, so a child that ended unnoticed also takes this branch and is
    // reaped here. Once wait() has reaped it, the pid may belong to another process, so the other
    // branch signals just the group.
    if (!m_status) {
        kill(-m_pid, SIGKILL);
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    } else {
        kill(-m_pid, SIGKILL);  // anything of its group still around
    }
    if (m_stdin >= 0) close(m_stdin);
    close(m_stdout);
    std::error_code ignored;
    std::filesystem::remove(m_stderr_file, ignored);
}

// A pipe may take only part of the data, so the loop goes on from what was written. After
// close_stdin() the descriptor is -1 and the write throws.
void Process::write_line(std::string_view line) {
    std::string data(line);
    data += '\n';
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(m_stdin, data.data() + written, data.size() - written);
        check(n > 0, "write to child");
        written += static_cast<std::size_t>(n);
    }
}

void Process::close_stdin() {
    if (m_stdin >= 0) close(m_stdin);
    // The -1 keeps a second call and the destructor from closing a descriptor number that may
    // since have been reused.
    m_stdin = -1;
}

// Returns nothing both when time runs out and when the child closes its output; an unfinished last
// line stays in the buffer and is not handed out.
std::optional<std::string> Process::read_line(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        // The buffer is looked at before the clock, so a line that already arrived is returned
        // even with a zero timeout. One read may bring several lines: of "ok 1\nok 2\n" the first
        // call returns "ok 1" and the rest waits for the next.
        if (const auto newline = m_buffer.find('\n'); newline != std::string::npos) {
            std::string line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{m_stdout, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the check of the time left above
        // decides whether to stop.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(m_stdout, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// A child can be reaped only once, so its status is kept and later calls return it at once.
// waitpid comes before the deadline check, so a zero timeout still looks once.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (!m_status) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // An exit with code 3 gives 3; an end by SIGKILL, signal 9, gives 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (Clock::now() >= end) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(20ms);
        }
    }
    return m_status;
}

// Reaches the child alone, not the rest of its group.
void Process::signal(int number) {
    kill(m_pid, number);
}

std::string Process::stderr_text() const {
    return read_file(m_stderr_file);
}

namespace {

struct ProcessEntry {
    pid_t pid = 0;
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
};

// Every process there is now, as /proc/<pid>/stat gives it: "pid (comm) state ppid pgrp ...",
// where comm may hold spaces.
std::vector<ProcessEntry> processes() {
    std::vector<ProcessEntry> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Read with plain calls: a process that ends meanwhile fails the read with ESRCH, which
        // an ifstream would turn into an exception.
        std::string stat(512, '\0');
        const int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t got = ::read(fd, stat.data(), stat.size());
        ::close(fd);
        if (got <= 0) continue;
        stat.resize(static_cast<std::size_t>(got));
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0, group = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &group) == 3) {
            found.push_back({static_cast<pid_t>(std::stol(name)), state, static_cast<pid_t>(ppid),
                             static_cast<pid_t>(group)});
        }
    }
    return found;
}

}  // namespace

std::vector<pid_t> Process::group_members() const {
    std::vector<pid_t> members;
    for (const ProcessEntry& process : processes()) {
        if (process.group == m_pid && process.state != 'Z') members.push_back(process.pid);
    }
    return members;
}

std::vector<pid_t> Process::descendants() const {
    const std::vector<ProcessEntry> all = processes();
    std::vector<pid_t> found{m_pid};
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (const ProcessEntry& process : all) {
            if (process.parent == found[i] && process.state != 'Z') found.push_back(process.pid);
        }
    }
    found.erase(found.begin());
    return found;
}

VirtualDisplay::VirtualDisplay() {
    std::map<std::string, std::string> env;
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    // With -displayfd 1 the server picks a free display and writes its number to stdout, which is
    // our pipe. -noreset keeps it from resetting when its last client disconnects, as between two
    // programs of one test.
    m_server.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                              "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                     env);
    // The line also tells that the server is up, so clients may connect from here on. A line "99"
    // makes the name ":99".
    const std::optional<std::string> number = m_server->read_line(30s);
    if (!number) throw std::runtime_error("Xvfb did not start: " + m_server->stderr_text());
    m_name = ":" + *number;
}

VirtualDisplay::~VirtualDisplay() = default;

ProgramEnv::ProgramEnv(const VirtualDisplay& display) {
    const std::filesystem::path root = home.path();
    for (const char* dir : {".config", ".local/share", ".cache", "runtime"}) {
        std::filesystem::create_directories(root / dir);
    }
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    std::ofstream(root / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    vars = {
        {"DISPLAY", display.name()},
        {"HOME", root.string()},
        {"XDG_CONFIG_HOME", (root / ".config").string()},
        {"XDG_DATA_HOME", (root / ".local/share").string()},
        {"XDG_CACHE_HOME", (root / ".cache").string()},
        {"XDG_RUNTIME_DIR", (root / "runtime").string()},
        {"GSETTINGS_BACKEND", "memory"},
        {"GTK_A11Y", "none"},
        {"NO_AT_BRIDGE", "1"},
        {"GTK_IM_MODULE", "none"},
        {"LANG", "C.UTF-8"},
    };
    // In sanitized builds the leak check at exit leaves the system libraries' own leaks out. A
    // suppression matches any frame of an allocation's stack, and every callback of ours runs
    // below the toolkit's main loop, so stacks are cut to their innermost five frames: an
    // allocation of ours is judged by our frames, one of a library by the library's. Thread-local
    // storage is not scanned for roots: walking the dynamic TLS of modules being loaded crashes
    // the checker now and then ("Tracer caught signal 11"), and our code keeps nothing there.
    vars["LSAN_OPTIONS"] = "suppressions=" TANSY_LSAN_SUPPRESSIONS
                           ":print_suppressions=0:malloc_context_size=5:use_tls=0";
    for (const char* passed : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(passed)) vars[passed] = value;
    }

    // A session bus of the program's own, where a desktop session keeps it, with nothing on it but
    // what the program and its test put there: it starts no service when asked for one.
    const std::filesystem::path config = root / "runtime/session-bus.conf";
    std::ofstream(config) << "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path="
                          << (root / "runtime/bus").string()
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    m_bus.emplace(std::vector<std::string>{TANSY_DBUS_DAEMON, "--config-file=" + config.string(),
                                           "--nofork", "--print-address=1"},
                  std::map<std::string, std::string>{});
    const std::optional<std::string> address = m_bus->read_line(30s);
    if (!address) throw std::runtime_error("no session bus: " + m_bus->stderr_text());
    vars["DBUS_SESSION_BUS_ADDRESS"] = *address;
}

Driver::Driver(const ProgramEnv& env, std::vector<std::string> extra_args)
    : m_process(
          [&] {
              // A choice made by the test wins over the variable: with TANSY_TEST_GRAPHICS=cpu a
              // plain Driver gets "--graphics cpu", while one given "--graphics gpu" keeps that
              // alone. An empty variable counts as unset.
              std::vector<std::string> argv{driver_path().string()};
              // The suite runs once as the machine is and once more on the other drawing path.
              if (const char* path = std::getenv("TANSY_TEST_GRAPHICS");
                  path && *path &&
                  std::ranges::find(extra_args, "--graphics") == extra_args.end()) {
                  argv.insert(argv.end(), {"--graphics", path});
              }
              argv.insert(argv.end(), extra_args.begin(), extra_args.end());
              return argv;
          }(),
          env.vars) {}

// Takes the next line as the reply, so commands and replies must stay in step. After a timeout has
// thrown, a late reply would be read as the answer to the next command.
Reply Driver::send(std::string_view command, std::chrono::milliseconds timeout) {
    m_process.write_line(command);
    const std::optional<std::string> line = m_process.read_line(timeout);
    if (!line) {
        throw std::runtime_error("no reply to '" + std::string(command.substr(0, 60)) +
                                 "'; stderr: " + m_process.stderr_text());
    }
    const std::string_view text = *line;
    // A reply is a status word, a space and JSON: "ok 42" gives ok = true and value 42. The part
    // after the space has to be JSON for errors too, as parse() throws on anything else.
    const std::size_t space = text.find(' ');
    Reply reply;
    reply.ok = text.substr(0, space) == "ok";
    reply.value = nlohmann::json::parse(text.substr(space + 1));
    return reply;
}

nlohmann::json Driver::js(std::string_view body) {
    std::string command = "js ";
    for (const char c : body) command += c == '\n' ? ' ' : c;
    const Reply reply = send(command);
    // Records the failure but does not stop the test, and the error value is returned like a
    // result.
    EXPECT_TRUE(reply.ok) << body << " -> " << reply.value;
    return reply.value;
}

Reply Driver::js_in(std::string_view world, std::string_view body) {
    std::string command = "js-in " + std::string(world) + " ";
    for (const char c : body) command += c == '\n' ? ' ' : c;
    return send(command);
}

// ASSERT leaves only this function: after a failed load the caller runs on with the failure
// recorded. A missing reply throws from send() instead.
void Driver::wait_load() {
    const Reply reply = send("wait-load");
    ASSERT_TRUE(reply.ok);
}

std::optional<unsigned long long> blocked_signals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The 7 skips "SigBlk:", and stoull skips the blank after it and reads hex. A mask of 4002
        // has bits 1 and 14 set: signals 2 and 15 are blocked.
        if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16);
    }
    return std::nullopt;
}

std::vector<pid_t> web_processes(const Process& program) {
    std::vector<pid_t> found;
    for (const pid_t member : program.descendants()) {
        std::ifstream comm("/proc/" + std::to_string(member) + "/comm");
        std::string name;
        // Linux keeps 15 characters of a process's name: "WebKitWebProces".
        if (std::getline(comm, name) && name.starts_with("WebKitWebProc")) found.push_back(member);
    }
    return found;
}

// This path and the two below are macros fixed when the tests are built, so moving the binaries
// afterwards needs a rebuild.
std::filesystem::path program_path() {
    return TANSY_PROGRAM;
}
std::filesystem::path driver_path() {
    return TANSY_DRIVER;
}
std::filesystem::path drag_source_path() {
    return TANSY_DRAG_SOURCE;
}

PrivateBus::PrivateBus()
    : m_daemon({TANSY_DBUS_DAEMON, "--session", "--nofork", "--print-address=1"}, {}) {
    m_address = m_daemon.read_line(30s).value_or("");
    if (m_address.empty()) throw std::runtime_error("the session bus did not start");
}

Announcements::Announcements(ProgramEnv& env) : m_file(env.home.path() / "announcements") {
    env.vars["TANSY_TEST_ANNOUNCEMENTS"] = m_file.string();
    std::string& preload = env.vars["LD_PRELOAD"];
    preload = preload.empty() ? TANSY_ANNOUNCE_RECORDER : TANSY_ANNOUNCE_RECORDER ":" + preload;
    // A sanitized program wants its sanitizer's runtime first among the libraries it starts with;
    // the stand-in, which is not sanitized, comes before it and harms nothing.
    std::string& asan = env.vars["ASAN_OPTIONS"];
    asan += asan.empty() ? "verify_asan_link_order=0" : ":verify_asan_link_order=0";
}

nlohmann::json Announcements::heard() const {
    nlohmann::json all = nlohmann::json::array();
    std::ifstream in(m_file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) all.push_back(nlohmann::json::parse(line));
    }
    return all;
}

}  // namespace tansy::test
