/*
 * Starts a program and polls one screen pixel until it shows the page's colour, then turns the
 * moments seen into timings and memory figures. calibrate finds the probe point and the colour
 * that run_once waits for, so a candidate needs both values before its timed runs. environment_for
 * prepares the home and variables for a start. Both starting functions stop their child and then
 * wait for the bare root at the probe, so that an old window is not taken for the next one.
 */
#include "candidate.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

namespace startup_bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Returns after 10 s even if the probe is still covered, and the caller is not told.
void wait_screen_clear(ProbeScreen& screen, const Candidate& candidate) {
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end &&
           screen.pixel(candidate.probe_x, candidate.probe_y) != kRootColour) {
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

// A page that does not show within 60 s is not thrown as an error: ok stays false, the times and
// memory keep their defaults, and the child is still stopped and its exit code kept.
Run run_once(ProbeScreen& screen, Candidate& candidate, std::chrono::milliseconds settle,
             Output output, Clock::time_point* started) {
    Run run;
    // The account's prefix goes first because it is the command that executes the rest; it is
    // empty when no uid is set.
    std::vector<std::string> argv = candidate.account.prefix();
    argv.insert(argv.end(), candidate.argv.begin(), candidate.argv.end());
    const bool with_mark = output == Output::mark_line;
    if (with_mark) argv.push_back("--mark");
    if (!candidate.fresh_homes.empty()) {
        // Read before candidate.env is replaced below. The counter names the homes 0, 1, 2 and so
        // on, so no two runs of a candidate share one.
        const std::string display = candidate.env["DISPLAY"];
        auto env = environment_for(candidate.fresh_homes / std::to_string(candidate.fresh_count++),
                                   display, candidate.account);
        // A new home, on the same session.
        if (const auto bus = candidate.env.find(kSessionBusVariable); bus != candidate.env.end()) {
            env.insert(*bus);
        }
        candidate.env = std::move(env);
    }
    // Taken after the home is prepared and before the spawn, so the spawn counts and the
    // preparation does not.
    const auto start = Clock::now();
    if (started) *started = start;
    Child child =
        Child::spawn(argv, candidate.env, output != Output::ignored, candidate.stderr_file);
    const auto deadline = start + 60s;
    std::optional<Clock::time_point> shown;
    for (;;) {
        const auto now = Clock::now();
        if (now > deadline) break;
        const unsigned long p = screen.pixel(candidate.probe_x, candidate.probe_y);
        // This test comes before the colour match because a window may appear already painted;
        // shown must be set when it is dereferenced below. calibrate refuses a page colour close
        // to the root's.
        if (!shown && p != kRootColour) shown = now;
        if (near_colour(p, candidate.page_colour, kTolerance)) {
            run.ok = true;
            run.shown_ms = ms_since(start, *shown);
            run.page_ms = ms_since(start, now);
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    if (run.ok && with_mark) {
        // The seven characters of "script " are cut off, and the rest is nanoseconds on the
        // monotonic clock, which can be compared with start across processes. Any other first line
        // leaves script_ms at -1.
        if (const auto line = child.read_line(10s); line && line->starts_with("script ")) {
            const auto mark =
                Clock::time_point(std::chrono::nanoseconds(std::stoll(line->substr(7))));
            run.script_ms = ms_since(start, mark);
        }
    }
    if (run.ok) {
        // Has to happen before stop, while the processes still have their /proc entries.
        std::this_thread::sleep_for(settle);
        run.memory = measure_memory(child.pid);
    }
    if (output == Output::kept) {
        char buffer[4096];
        for (;;) {
            // A zero timeout takes what is already waiting and does not block on a child that
            // keeps its end open.
            pollfd fd{child.out, POLLIN, 0};
            if (poll(&fd, 1, 0) <= 0) break;
            const ssize_t n = ::read(child.out, buffer, sizeof buffer);
            if (n <= 0) break;
            run.output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    run.exit_code = child.stop();
    wait_screen_clear(screen, candidate);
    return run;
}

void calibrate(ProbeScreen& screen, Candidate& candidate) {
    std::vector<std::string> argv = candidate.account.prefix();
    argv.insert(argv.end(), candidate.argv.begin(), candidate.argv.end());
    Child child = Child::spawn(argv, candidate.env, false, candidate.stderr_file);
    std::optional<XRectangle> window;
    const auto end = Clock::now() + 60s;
    while (!(window = screen.top_window()) && Clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    if (!window) {
        child.stop();
        fail(candidate.name + ": no window; see " + candidate.stderr_file.string());
    }
    std::this_thread::sleep_for(4s);  // long enough for the page to be painted, whatever it is
    // Asked again because the window may have moved or changed size during the wait.
    window = screen.top_window();
    if (!window) {
        child.stop();
        fail(candidate.name + ": the window went away; see " + candidate.stderr_file.string());
    }
    // Left of the page's centred column, half-way down: only the body's background is there.
    candidate.probe_x = window->x + 40;
    // A window at (0, 0) that is 600 high is probed at (40, 300).
    candidate.probe_y = window->y + window->height / 2;
    // On a loaded machine the page may take longer: what shows before it is the bare root, the
    // engine's white or the toolkit's window background.
    const auto bare = [](unsigned long colour) {
        return near_colour(colour, 0xFFFFFF, kTolerance) ||
               near_colour(colour, kRootColour, kTolerance) ||
               near_colour(colour, kToolkitBackground, kTolerance);
    };
    const auto painted_by = Clock::now() + 60s;
    // The assignment inside the condition leaves the last sampled colour in the candidate, and the
    // check after the loop judges that one.
    while (bare(candidate.page_colour = screen.pixel(candidate.probe_x, candidate.probe_y)) &&
           Clock::now() < painted_by) {
        std::this_thread::sleep_for(100ms);
    }
    child.stop();
    if (bare(candidate.page_colour)) {
        fail(candidate.name + ": the page is not showing at the probe (colour " +
             std::to_string(candidate.page_colour) + ")");
    }
    wait_screen_clear(screen, candidate);
}

std::map<std::string, std::string> environment_for(const fs::path& home, const std::string& display,
                                                   const Account& account) {
    for (const char* dir : {".config", ".local/share", ".cache", "runtime", "Downloads"}) {
        fs::create_directories(home / dir);
    }
    fs::permissions(home / "runtime", fs::perms::owner_all);
    std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    // Runs after the folders and the file exist so that they change owner too. The recursive walk
    // does not visit home itself, hence the separate call.
    if (account.uid) {
        if (chown(home.c_str(), *account.uid, account.gid) != 0) fail("chown " + home.string());
        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            if (chown(entry.path().c_str(), *account.uid, account.gid) != 0) {
                fail("chown " + entry.path().string());
            }
        }
    }
    std::map<std::string, std::string> env = {
        {"DISPLAY", display},
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"XDG_RUNTIME_DIR", (home / "runtime").string()},
        {"GSETTINGS_BACKEND", "memory"},
        {"GTK_A11Y", "none"},
        {"NO_AT_BRIDGE", "1"},
        {"GTK_IM_MODULE", "none"},
        {"LANG", "C.UTF-8"},
    };
    // PATH is the one variable carried over from the benchmark's own environment.
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    return env;
}

// "program, first start" becomes "program-first-start".
std::string slug(std::string name) {
    std::ranges::replace(name, ' ', '-');
    std::erase(name, ',');
    return name;
}

}  // namespace startup_bench
