// A candidate and one start of it: spawned in a home of its own, timed from exec to the page's
// colour at its probe, then measured and ended.
#pragma once

#include "common.hpp"
#include "process.hpp"
#include "screen.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace startup_bench {

struct Candidate {
    std::string name;
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
    std::filesystem::path stderr_file;
    int probe_x = 0, probe_y = 0;
    unsigned long page_colour = 0;
    Account account;
    // A first start: each run in a new home under this folder; probe and colour are taken from
    // the candidate named by `warm`, the same program started before.
    std::filesystem::path fresh_homes;
    std::string warm;
    int fresh_count = 0;
};

struct Run {
    std::string output;  // what the candidate wrote on its standard output, when captured
    bool ok = false;
    double shown_ms = 0;  // first pixel other than the bare root at the probe
    double page_ms = 0;   // first pixel of the page's colour there
    Memory memory;
    int exit_code = 0;
    double script_ms = -1;  // the floor's DOMContentLoaded mark, when asked for
};

enum class Output { ignored, mark_line, kept };

// One start, timed from just before the spawn. `output` says whether the candidate's standard
// output is read: for the floor's --mark line, or kept whole (the timeline's marks).
Run run_once(ProbeScreen& screen, Candidate& candidate, std::chrono::milliseconds settle,
             Output output = Output::ignored, Clock::time_point* started = nullptr);

// A first run of each candidate shows where its page area is and what colour it has there, and
// fills its caches and data folders as a user's earlier starts would.
void calibrate(ProbeScreen& screen, Candidate& candidate);

// Where a candidate's environment names the session bus it starts on.
inline constexpr char kSessionBusVariable[] = "DBUS_SESSION_BUS_ADDRESS";

// The candidate's home with its XDG folders, owned by the account it runs as, and the hermetic
// environment it starts in.
std::map<std::string, std::string> environment_for(const std::filesystem::path& home,
                                                   const std::string& display,
                                                   const Account& account);

// The candidate's name as a file name.
std::string slug(std::string name);

}  // namespace startup_bench
