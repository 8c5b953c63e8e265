/*
 * Starts and ends child processes and adds up what a process tree uses, as /proc reports it. spawn
 * puts the child in its own process group and can give it a pipe, which read_line reads and stop
 * closes. stop also reaps the child, so measure_memory has to be called before it.
 */
#include "process.hpp"

#include "common.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace startup_bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A file that cannot be opened gives an empty string, which is how a process that ended during the
// walk is noticed and skipped.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The process and all its descendants, found through the parents /proc gives.
std::vector<pid_t> process_tree(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        // atoi gives 0 for entries that are not process numbers, such as "self".
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        const std::string stat = read_file(fs::path("/proc") / entry->d_name / "stat");
        // The name in parentheses may itself hold spaces and parentheses, so the last one is
        // sought: in "42 (a) b) S 7" the fields after it are S and 7.
        const std::size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream fields(stat.substr(close_paren + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        children.emplace(parent, pid);
    }
    closedir(proc);
    std::vector<pid_t> tree{root};
    // The vector grows while it is walked, so that children of children are reached; an index
    // stays valid when push_back reallocates.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const auto [first, last] = children.equal_range(tree[i]);
        for (auto it = first; it != last; ++it) tree.push_back(it->second);
    }
    return tree;
}

// The value in kB of a "Name:   123 kB" line.
long kib_field(const std::string& text, const std::string& name) {
    // The newline and the colon keep "Pss" from matching "SwapPss" or "Pss_Anon". Callers put a
    // newline before the text so that its first line can match too. A missing field counts as 0.
    const std::size_t at = text.find("\n" + name + ":");
    if (at == std::string::npos) return 0;
    return std::atol(text.c_str() + at + name.size() + 2);
}

}  // namespace

Child Child::spawn(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env, bool capture_stdout,
                   const fs::path& stderr_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_fds[2] = {-1, -1};
    if (capture_stdout) {
        // Close-on-exec keeps the original descriptors out of the child; the copy that dup2 makes
        // as its stdout stays open.
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe");
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose number is the child's pid, which lets stop signal the group
    // as -pid.
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
    // Pointers are taken once env_strings is complete, since a growing vector may move its
    // strings.
    std::vector<char*> envp;
    for (std::string& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    Child child;
    const int rc =
        posix_spawn(&child.pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (capture_stdout) {
        // While the parent held the write end, a read would never see the end of the output.
        close(pipe_fds[1]);
        child.out = pipe_fds[0];
    }
    // posix_spawn returns the error number itself and does not report it through errno.
    if (rc != 0) fail("cannot start " + argv[0] + ": " + std::strerror(rc));
    return child;
}

// Reads one character at a time so that nothing after the newline is taken from the pipe. A
// timeout, an error or the end of the output gives nullopt, and a partial line is dropped.
std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
    std::string line;
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        pollfd fd{out, POLLIN, 0};
        if (poll(&fd, 1, 50) <= 0) continue;
        char c = 0;
        if (::read(out, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

int Child::stop() {
    kill(pid, SIGTERM);
    int status = 0;
    const auto end = Clock::now() + 10s;
    pid_t done = 0;
    // waitpid gives 0 as long as the child runs; it has 10 s to act on SIGTERM before the whole
    // group is killed.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < end) {
        std::this_thread::sleep_for(5ms);
    }
    if (done == 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // The child is gone by now, but processes it started may still be in its group.
    kill(-pid, SIGKILL);
    if (out >= 0) close(out);
    out = -1;
    // A child ended by SIGTERM, signal 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Memory measure_memory(pid_t root) {
    Memory memory;
    // At 100 ticks per second, one tick is 10 ms.
    const double ms_per_tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const pid_t pid : process_tree(root)) {
        const fs::path dir = fs::path("/proc") / std::to_string(pid);
        const std::string status = "\n" + read_file(dir / "status");
        const std::string rollup = "\n" + read_file(dir / "smaps_rollup");
        const std::string stat = read_file(dir / "stat");
        const std::size_t close_paren = stat.rfind(')');
        // Just the added newline is left when the status file could not be read, so the process is
        // skipped.
        if (status.size() < 2 || close_paren == std::string::npos) continue;
        // Fields after the name: state is the 3rd field of the line, utime and stime the 14th
        // and 15th.
        std::istringstream fields(stat.substr(close_paren + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i >= 14) ticks += std::stod(field);
        }
        const long hwm = kib_field(status, "VmHWM");
        const long pss = kib_field(rollup, "Pss");
        memory.peak_rss_kib += hwm;
        memory.pss_kib += pss;
        memory.cpu_ms += ticks * ms_per_tick;
        ++memory.processes;
        const std::size_t name_at = stat.find('(') + 1;
        std::string name = stat.substr(name_at, close_paren - name_at);
        // Spaces separate the processes in detail, so a name must not contain one.
        std::ranges::replace(name, ' ', '_');
        memory.detail += " " + name + ":" + std::to_string(hwm) + ":" + std::to_string(pss) + ":" +
                         std::to_string(static_cast<long>(ticks * ms_per_tick));
    }
    return memory;
}

// Cuts at the third space: "0.10 0.20 0.30 1/200 345" becomes "0.10 0.20 0.30".
std::string load_average() {
    std::string text = read_file("/proc/loadavg");
    return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

}  // namespace startup_bench
