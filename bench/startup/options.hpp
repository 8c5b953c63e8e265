// The benchmark's command line; see startup_bench.cpp for what each option does.
#pragma once

#include <string>

namespace startup_bench {

struct Options {
    std::string program, floor, page, gpu_defaults, chromium, raw, user, timeline;
    int rounds = 30;
    int mark_runs = 10;
    int settle_ms = 1000;
    int timeline_runs = 5;
    bool root_rows = false;
    bool first_start = false;
    bool session_bus = false;
};

// Fails on an unknown option, and with the usage when the program, the floor or the page is
// missing.
Options parse(int argc, char** argv);

}  // namespace startup_bench
