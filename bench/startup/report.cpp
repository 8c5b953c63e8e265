/*
 * Prints the collected runs as Markdown tables and lines of text. print_report looks runs up by
 * candidate name and gives medians per candidate, ratios between candidates, goals and the floor's
 * marked runs; print_timeline parses the marks and values that the runs wrote and orders the steps
 * by their median time. Runs in which the page did not show are counted or listed by exit code,
 * but their timings and memory stay out of the figures.
 */
#include "report.hpp"

#include "statistics.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <utility>

namespace startup_bench {

void print_report(const Options& options, const std::vector<Candidate>& candidates,
                  Results results) {
    // Not const, because the lookups below use [], which may insert a missing name; results is
    // passed by value, so the caller's map is not touched.
    auto& runs = results.runs;
    const std::vector<Run>& marked = results.marked;
    const std::string& load_before = results.load_before;
    const std::string& load_after = results.load_after;
    const bool as_root = results.as_root;

    // Ratios are taken within each round, so that a change of load hits both sides alike.
    auto ratios = [&](const std::string& a, const std::string& b, auto value) {
        std::vector<double> out;
        const auto& ra = runs[a];
        const auto& rb = runs[b];
        // Index i stands for the same round on both sides, so the vectors must keep failed runs in
        // their place. If either side failed, the whole round is left out. 900 ms against 1000 ms
        // gives 0.9.
        for (std::size_t i = 0; i < std::min(ra.size(), rb.size()); ++i) {
            if (ra[i].ok && rb[i].ok) out.push_back(value(ra[i]) / value(rb[i]));
        }
        return out;
    };
    // Unlike ratios, this takes each successful run of one candidate without pairing it with
    // another's.
    auto values = [&](const std::string& name, auto value) {
        std::vector<double> out;
        for (const Run& run : runs[name]) {
            if (run.ok) out.push_back(value(run));
        }
        return out;
    };
    // These lambdas capture nothing, so that they convert to the plain function pointers held by
    // Measure and Goal below.
    const auto page_ms = [](const Run& r) { return r.page_ms; };
    const auto shown_ms = [](const Run& r) { return r.shown_ms; };
    const auto peak_mib = [](const Run& r) { return r.memory.peak_rss_kib / 1024.0; };
    const auto pss_mib = [](const Run& r) { return r.memory.pss_kib / 1024.0; };
    const auto cpu_ms = [](const Run& r) { return r.memory.cpu_ms; };
    const auto processes = [](const Run& r) { return static_cast<double>(r.memory.processes); };

    std::string order;
    for (const Candidate& candidate : candidates) {
        order += (order.empty() ? "" : ", ") + candidate.name;
    }
    std::printf(
        "rounds: %d (order rotating: %s), settle %d ms, as %s, load average %s before, %s after\n",
        options.rounds, order.c_str(), options.settle_ms,
        options.user.empty() ? (as_root ? "root" : "the benchmark's user") : options.user.c_str(),
        load_before.c_str(), load_after.c_str());
    for (const Candidate& candidate : candidates) {
        int failed = 0;
        // Counts failed runs as well, in order of code: two runs ending with 0 and one with 143
        // print as " 0 (2x) 143 (1x)".
        std::map<int, int> exit_codes;
        for (const Run& run : runs[candidate.name]) {
            failed += !run.ok;
            ++exit_codes[run.exit_code];
        }
        std::string codes;
        for (const auto& [code, count] : exit_codes) {
            codes += " " + std::to_string(code) + " (" + std::to_string(count) + "x)";
        }
        std::printf(
            "%s: probe (%d,%d) colour #%06lx, %d runs without the page, exit codes after "
            "SIGTERM:%s\n",
            candidate.name.c_str(), candidate.probe_x, candidate.probe_y, candidate.page_colour,
            failed, codes.c_str());
    }

    struct Measure {
        const char* label;
        double (*value)(const Run&);
        int decimals;
    };
    // The order matters: the ratio table takes the first five entries, so the process count has to
    // stay last. A measure added before it changes which ones are compared.
    const Measure measures[] = {
        {"exec → page's colours painted (ms)", page_ms, 1},
        {"exec → window shown (ms)", shown_ms, 1},
        {"peak RSS, all processes summed (MiB)", peak_mib, 1},
        {"Pss of the tree after settling (MiB)", pss_mib, 1},
        {"CPU time of the tree, start to settled (ms)", cpu_ms, 0},
        {"processes in the tree", processes, 0},
    };
    std::printf("\nMedians [quartiles]:\n\n| measure |");
    for (const Candidate& candidate : candidates) std::printf(" %s |", candidate.name.c_str());
    std::printf("\n|---|");
    // One more separator for each candidate, after the one for the label column; the two header
    // rows must have the same number of columns.
    for (std::size_t i = 0; i < candidates.size(); ++i) std::printf("---|");
    std::printf("\n");
    for (const Measure& measure : measures) {
        std::printf("| %s |", measure.label);
        for (const Candidate& candidate : candidates) {
            std::printf(" %s |",
                        summary(values(candidate.name, measure.value), measure.decimals).c_str());
        }
        std::printf("\n");
    }

    // Each candidate against the floor, and the program against Chromium started alike.
    std::vector<std::pair<std::string, std::string>> pairs;
    const auto present = [&](const std::string& name) { return runs.contains(name); };
    for (const Candidate& candidate : candidates) {
        // A candidate with fresh homes gets no ratio to the floor. Its comparisons come from the
        // named pairs below.
        if (candidate.name != "floor" && candidate.fresh_homes.empty()) {
            pairs.emplace_back(candidate.name, "floor");
        }
    }
    for (const auto& [a, b] : {std::pair<std::string, std::string>{"program", "chromium"},
                               {"program as root", "chromium as root"},
                               {"program, first start", "chromium, first start"},
                               {"program, first start", "program"}}) {
        // A pair is listed when both names have runs, so options that leave a candidate out also
        // drop its rows. The first name is the numerator: below 1 means it took or used less.
        if (present(a) && present(b)) pairs.emplace_back(a, b);
    }
    std::printf(
        "\nRatios: medians of the per-round ratios (distribution-free 95 %% interval):\n\n| "
        "ratio |");
    // Five measures and the label make the six columns of the separator row below, so the two
    // counts and the loop further down have to change together.
    for (std::size_t m = 0; m < 5; ++m) std::printf(" %s |", measures[m].label);
    std::printf("\n|---|---|---|---|---|---|\n");
    for (const auto& [a, b] : pairs) {
        std::printf("| %s / %s |", a.c_str(), b.c_str());
        for (std::size_t m = 0; m < 5; ++m) {
            std::printf(" %s |", median_with_interval(ratios(a, b, measures[m].value)).c_str());
        }
        std::printf("\n");
    }

    // A goal is an upper limit on the program's value divided by that of the candidate in over.
    struct Goal {
        const char* over;
        double (*value)(const Run&);
        const char* label;
        double at_most;
    };
    const Goal goals[] = {
        {"chromium", page_ms, "paint", 0.90},
        {"floor", page_ms, "paint", 0.70},
        {"floor", peak_mib, "peak RSS", 0.75},
        {"chromium", peak_mib, "peak RSS", 0.50},
    };
    std::printf("\nGoals (program / other, median of the per-round ratios):\n");
    for (const Goal& goal : goals) {
        // A goal against a candidate that was not run is left out and not shown as missed.
        if (!present(goal.over)) continue;
        // With a limit of 0.90, a median ratio of 0.85 is met and 0.92 is not; a ratio equal to
        // the limit still counts as met.
        const std::vector<double> ratio = ratios("program", goal.over, goal.value);
        std::printf("  %s / %s %.3f, at most %.2f: %s\n", goal.label, goal.over,
                    quantile(ratio, 0.5), goal.at_most,
                    quantile(ratio, 0.5) <= goal.at_most ? "met" : "NOT met");
    }

    std::vector<double> script_ms, gap_ms;
    int script_first = 0;
    for (const Run& run : marked) {
        // A negative script_ms is the default and means that no mark line was read.
        if (!run.ok || run.script_ms < 0) continue;
        script_ms.push_back(run.script_ms);
        // Negative when the colour was seen before the script's mark. A script at 450 ms and a
        // page at 480 ms give a gap of 30 and count as script first.
        gap_ms.push_back(run.page_ms - run.script_ms);
        script_first += run.script_ms <= run.page_ms;
    }
    // The first count includes all marked runs, while the last one covers the runs that had both a
    // page and a mark.
    std::printf(
        "\nfloor --mark, %zu runs: exec → DOMContentLoaded %s ms, then → page's colours "
        "%s ms; script first in %d of %zu\n",
        marked.size(), summary(script_ms, 1).c_str(), summary(gap_ms, 1).c_str(), script_first,
        script_ms.size());
}

// starts[i] must be the start time of runs[i]; the two vectors are read by the same index.
void print_timeline(const std::vector<Run>& runs, const std::vector<Clock::time_point>& starts) {
    std::map<std::string, std::vector<double>> steps;
    std::map<std::string, std::vector<double>> values;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        if (!run.ok) continue;
        // Nanoseconds since the steady clock's epoch, so the times in the mark lines have to come
        // from that same clock.
        const double start_ns = static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(starts[i].time_since_epoch())
                .count());
        // Begins anew for each run, so that the second occurrence of a step in one run is grouped
        // with the second occurrence in the others.
        std::map<std::string, int> seen;
        std::istringstream lines(run.output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string kind, process;
            if (line.starts_with("mark ")) {
                double ns = 0;
                fields >> kind >> ns >> process;
                std::string what;
                // The step's text runs to the end of the line and may contain spaces; the process
                // is a single word.
                std::getline(fields >> std::ws, what);
                std::string key = process + " | " + what;
                // The first occurrence keeps the plain key and the second gets " (2)".
                if (const int n = ++seen[key]; n > 1) key += " (" + std::to_string(n) + ")";
                // A mark 5,250,000 ns after the start is stored as 5.25 ms.
                steps[key].push_back((ns - start_ns) / 1e6);
            } else if (line.starts_with("value ")) {
                fields >> kind >> process;
                std::string rest;
                std::getline(fields >> std::ws, rest);
                // The number follows the last space, so the name before it may contain spaces:
                // "value web heap size 120" adds 120 under "web | heap size".
                const std::size_t space = rest.rfind(' ');
                values[process + " | " + rest.substr(0, space)].push_back(
                    std::stod(rest.substr(space + 1)));
            }
        }
        // The two moments seen on the screen join the steps, so that they are sorted among the
        // program's own marks.
        steps["screen | the window first shows"].push_back(run.shown_ms);
        steps["screen | the page's colours painted"].push_back(run.page_ms);
    }
    // Pairs compare by median first and then by key, which settles the order of steps with equal
    // medians.
    std::vector<std::pair<double, std::string>> ordered;
    for (const auto& [key, times] : steps) ordered.emplace_back(quantile(times, 0.5), key);
    std::ranges::sort(ordered);
    std::printf(
        "\ntimeline of the program's start, %zu runs: ms after exec, median [quartiles] (runs "
        "with the step)\n\n| ms after exec | process | step |\n|---|---|---|\n",
        runs.size());
    for (const auto& [median, key] : ordered) {
        // The first bar is the one put in when the key was built, because the process before it
        // holds no spaces; a bar inside the step's text stays there.
        const std::size_t bar = key.find(" | ");
        std::printf("| %s (%zu) | %s | %s |\n", summary(steps[key], 1).c_str(), steps[key].size(),
                    key.substr(0, bar).c_str(), key.substr(bar + 3).c_str());
    }
    // Values are not times, so they stay out of the table and follow it in the order of their
    // keys.
    for (const auto& [key, numbers] : values) {
        std::printf("%s: %s\n", key.c_str(), summary(numbers, 0).c_str());
    }
}

}  // namespace startup_bench
