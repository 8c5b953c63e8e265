// The printed report: the medians and ratios of the rounds, the goals, the floor's --mark check,
// and the timeline of the program's start.
#pragma once

#include "candidate.hpp"
#include "common.hpp"
#include "options.hpp"

#include <map>
#include <string>
#include <vector>

namespace startup_bench {

struct Results {
    std::map<std::string, std::vector<Run>> runs;  // each candidate's, by name, one per round
    std::vector<Run> marked;                       // the floor's --mark runs
    std::string load_before, load_after;
    bool as_root = false;
};

// The results are the report's own: it looks rows up by name, which adds an empty one for a
// candidate without runs.
void print_report(const Options& options, const std::vector<Candidate>& candidates,
                  Results results);

// The timeline of one start, as the median over the runs of each step's time after exec: the
// program's and the web process's marks, and the benchmark's own view of the screen.
void print_timeline(const std::vector<Run>& runs, const std::vector<Clock::time_point>& starts);

}  // namespace startup_bench
