// Start-up and memory of the program against the floor (and Debian's Chromium in app mode), each
// started afresh in its own window on a private X server, round by round in rotating order.
//
//   startup_bench --program P --floor F --page HTML [--gpu-defaults G] [--chromium C]
//                 [--rounds N] [--settle-ms M] [--mark-runs K] [--raw FILE]
//                 [--user NAME [--root-rows 1]] [--first-start 1] [--session-bus 1]
//                 [--timeline T] [--timeline-runs K]
//
// --user runs every candidate as that ordinary account, each with its own home, as a user runs
// them: the engine's sandbox and Chromium's own both on where the machine allows them. With
// --root-rows the program and Chromium also run as root (Chromium then without its sandbox,
// which it refuses as root), as rows of their own.
//
// --first-start adds the program's and Chromium's first start ever: each run in a new, empty
// home, with no data folder and no cache.
//
// --session-bus starts every candidate on a session bus of its account's own, one for the whole
// run, with the accessibility bus started on it beforehand, as on a user's desktop after login.
// Without it there is no session bus, and a program that wants one starts its own.
//
// --timeline runs the program built with the marks of its start-up (bench/startup/timeline.cpp)
// K times after the rounds and prints the median time after exec of each step, the outside
// marks of the window and the page's paint among them.
//
// --gpu-defaults adds the program built with its drawing choice forced back to the toolkit's
// and the engine's defaults (bench/startup/gpu_defaults.cpp), to show what the CPU paths win on
// a machine without a GPU.
//
// The clock starts just before the process is spawned and stops when the pixel at a fixed point
// of the window's page area first shows the page's own background colour (the colour is learnt
// from a warm-up run of each candidate). The page's only script sits at the end of its body and
// blocks the parser, so the engine can only paint the page's colours once it has run; the
// --mark-runs check confirms that order with the floor's DOMContentLoaded mark.
//
// Memory: `settle-ms` after the first paint, the peak resident set (VmHWM) of every process of
// the candidate's tree is summed, with the proportional set size (Pss) of the tree at that moment
// beside it; then the candidate gets SIGTERM and its process group SIGKILL.
#include "candidate.hpp"
#include "common.hpp"
#include "options.hpp"
#include "process.hpp"
#include "report.hpp"
#include "screen.hpp"
#include "session_bus.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace startup_bench;

int main(int argc, char** argv) try {
    const Options options = parse(argc, argv);

    char pattern[] = "/tmp/tansy-startup-XXXXXX";
    if (!mkdtemp(pattern)) fail("mkdtemp");
    const fs::path root = pattern;
    // An ordinary account must reach its own home and the page below.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);

    Account user;
    if (!options.user.empty()) {
        const passwd* entry = getpwnam(options.user.c_str());
        if (!entry) fail("no account " + options.user);
        user.uid = entry->pw_uid;
        user.gid = entry->pw_gid;
    }

    std::map<std::string, std::string> server_env;
    if (const char* path = std::getenv("PATH")) server_env["PATH"] = path;
    Child server = Child::spawn({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp", "-noreset", "-br"},
                                server_env, true, root / "xvfb.err");
    // The server goes with the benchmark, also when it fails half-way.
    struct StopOnExit {
        Child& child;
        ~StopOnExit() { child.stop(); }
    } stop_server{server};
    const std::optional<std::string> number = server.read_line(30s);
    if (!number) fail("Xvfb did not start");
    const std::string display = ":" + *number;
    std::optional<ProbeScreen> probe_screen(std::in_place, display);
    ProbeScreen& screen = *probe_screen;

    // One bus per account, for the whole run, as a desktop session has one.
    std::optional<SessionBus> user_bus, root_bus;
    if (options.session_bus) {
        user_bus.emplace(user, root / "session-bus");
        if (options.root_rows && user.uid) root_bus.emplace(Account{}, root / "session-bus-root");
    }
    const auto environment = [&](const fs::path& home, const Account& account) {
        auto env = environment_for(home, display, account);
        const std::optional<SessionBus>& bus = account.uid == user.uid ? user_bus : root_bus;
        if (bus) env[kSessionBusVariable] = bus->address();
        return env;
    };

    std::vector<Candidate> candidates;
    const auto add = [&](const std::string& name, std::vector<std::string> argv,
                         const Account& account) {
        Candidate candidate;
        candidate.name = name;
        candidate.argv = std::move(argv);
        candidate.env = environment(root / slug(name), account);
        candidate.stderr_file = root / (slug(name) + ".err");
        candidate.account = account;
        candidates.push_back(std::move(candidate));
    };
    // As a user would open a page saved from the program's folder: from a file. Its profile is
    // the one in its home, as for a user who starts it without options.
    const auto chromium_argv = [&](bool sandboxed) {
        std::vector<std::string> argv{options.chromium};
        if (!sandboxed) argv.emplace_back("--no-sandbox");
        for (const char* arg :
             {"--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--no-first-run", "--disable-quic", "--no-default-browser-check",
              "--window-position=0,0", "--window-size=800,600"}) {
            argv.emplace_back(arg);
        }
        argv.push_back("--app=file://" + (root / "page/index.html").string());
        return argv;
    };
    // Chromium refuses its sandbox to root; as an ordinary user it has it where the kernel lets
    // an unprivileged process make namespaces.
    const bool as_root = !user.uid && geteuid() == 0;
    add("program", {options.program}, user);
    add("floor", {options.floor}, user);
    if (!options.gpu_defaults.empty()) add("gpu-defaults", {options.gpu_defaults}, user);
    if (!options.chromium.empty()) {
        fs::create_directories(root / "page");
        fs::copy_file(options.page, root / "page/index.html");
        add("chromium", chromium_argv(!as_root), user);
    }
    if (options.root_rows && user.uid) {
        add("program as root", {options.program}, Account{});
        if (!options.chromium.empty()) add("chromium as root", chromium_argv(false), Account{});
    }

    const std::string load_before = load_average();
    for (Candidate& candidate : candidates) calibrate(screen, candidate);

    if (options.first_start) {
        const auto add_first = [&](const std::string& warm) {
            const auto found = std::ranges::find(candidates, warm, &Candidate::name);
            if (found == candidates.end()) return;
            Candidate first = *found;
            first.name = warm + ", first start";
            first.stderr_file = root / (slug(first.name) + ".err");
            first.fresh_homes = root / slug(first.name);
            first.warm = warm;
            candidates.push_back(std::move(first));
        };
        add_first("program");
        add_first("chromium");
    }

    const std::chrono::milliseconds settle(options.settle_ms);
    std::map<std::string, std::vector<Run>> runs;
    std::FILE* raw = options.raw.empty() ? nullptr : std::fopen(options.raw.c_str(), "w");
    for (int round = 0; round < options.rounds; ++round) {
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            Candidate& candidate =
                candidates[(k + static_cast<std::size_t>(round)) % candidates.size()];
            const Run run = run_once(screen, candidate, settle);
            runs[candidate.name].push_back(run);
            if (raw) {
                std::fprintf(raw,
                             "%d %s ok=%d shown_ms=%.2f page_ms=%.2f peak_rss_kib=%ld "
                             "pss_kib=%ld cpu_ms=%.0f processes=%d exit=%d%s\n",
                             round, slug(candidate.name).c_str(), run.ok, run.shown_ms, run.page_ms,
                             run.memory.peak_rss_kib, run.memory.pss_kib, run.memory.cpu_ms,
                             run.memory.processes, run.exit_code, run.memory.detail.c_str());
                std::fflush(raw);
            }
        }
        if (isatty(2)) std::fprintf(stderr, "\rround %d/%d", round + 1, options.rounds);
    }
    if (isatty(2)) std::fprintf(stderr, "\n");

    std::vector<Run> marked;
    for (int i = 0; i < options.mark_runs; ++i) {
        marked.push_back(run_once(screen, candidates[1], 0ms, Output::mark_line));
    }

    std::vector<Run> timeline_runs;
    std::vector<Clock::time_point> timeline_starts;
    if (!options.timeline.empty()) {
        Candidate timeline;
        timeline.name = "timeline";
        timeline.argv = {options.timeline};
        timeline.env = environment(root / "timeline", user);
        timeline.stderr_file = root / "timeline.err";
        timeline.account = user;
        calibrate(screen, timeline);
        for (int i = 0; i < options.timeline_runs; ++i) {
            Clock::time_point started;
            timeline_runs.push_back(run_once(screen, timeline, settle, Output::kept, &started));
            timeline_starts.push_back(started);
        }
    }
    const std::string load_after = load_average();

    print_report(options, candidates,
                 {.runs = std::move(runs),
                  .marked = std::move(marked),
                  .load_before = load_before,
                  .load_after = load_after,
                  .as_root = as_root});
    if (!timeline_runs.empty()) print_timeline(timeline_runs, timeline_starts);

    if (raw) std::fclose(raw);
    probe_screen.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "startup_bench: %s\n", e.what());
    return 1;
}
