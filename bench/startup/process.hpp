// The candidates' processes: started in a group of their own, as whom they run, and what their
// whole process tree holds in memory and has spent in CPU time, read from /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace startup_bench {

// A child in its own process group, so that everything it starts can be ended with it.
struct Child {
    pid_t pid = -1;
    int out = -1;  // its stdout, or -1

    static Child spawn(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env, bool capture_stdout,
                       const std::filesystem::path& stderr_file);

    std::optional<std::string> read_line(std::chrono::milliseconds timeout);

    // Asks the candidate to end, then ends whatever of its group is left. Returns its exit code,
    // or 128 + the signal that ended it.
    int stop();
};

// Who a candidate runs as: the benchmark's own user, or an ordinary account it switches to.
struct Account {
    std::optional<uid_t> uid;
    gid_t gid = 0;

    std::vector<std::string> prefix() const {
        if (!uid) return {};
        return {"/usr/bin/setpriv", "--reuid=" + std::to_string(*uid),
                "--regid=" + std::to_string(gid), "--clear-groups", "--"};
    }
};

struct Memory {
    long peak_rss_kib = 0;  // sum of each process's VmHWM
    long pss_kib = 0;       // sum of Pss now
    double cpu_ms = 0;      // user and system time of the processes so far
    int processes = 0;
    std::string detail;  // per process: name:VmHWM:Pss:CPU ms
};

// The process `root` and all its descendants, summed.
Memory measure_memory(pid_t root);

// The machine's load averages over 1, 5 and 15 minutes, as /proc gives them.
std::string load_average();

}  // namespace startup_bench
