// Start-up and memory of the program against the floor (and Debian's Chromium in app mode), each
// started afresh in its own window on a private X server, round by round in rotating order.
//
//   startup_bench --program P --floor F --page HTML [--gpu-defaults G] [--chromium C]
//                 [--rounds N] [--settle-ms M] [--mark-runs K] [--raw FILE]
//                 [--user NAME [--root-rows 1]] [--first-start 1]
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
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, as the floor's mark

double ms_since(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string load_average() {
    std::string text = read_file("/proc/loadavg");
    return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

// A child in its own process group, so that everything it starts can be ended with it.
struct Child {
    pid_t pid = -1;
    int out = -1;  // its stdout, or -1

    static Child spawn(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env, bool capture_stdout,
                       const fs::path& stderr_file) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipe_fds[2] = {-1, -1};
        if (capture_stdout) {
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
        posix_spawnattr_setpgroup(&attributes, 0);

        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> env_strings;
        for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
        std::vector<char*> envp;
        for (std::string& entry : env_strings) envp.push_back(entry.data());
        envp.push_back(nullptr);

        Child child;
        const int rc =
            posix_spawn(&child.pid, args[0], &actions, &attributes, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (capture_stdout) {
            close(pipe_fds[1]);
            child.out = pipe_fds[0];
        }
        if (rc != 0) fail("cannot start " + argv[0] + ": " + std::strerror(rc));
        return child;
    }

    std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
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

    // Asks the candidate to end, then ends whatever of its group is left. Returns its exit code,
    // or 128 + the signal that ended it.
    int stop() {
        kill(pid, SIGTERM);
        int status = 0;
        const auto end = Clock::now() + 10s;
        pid_t done = 0;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < end) {
            std::this_thread::sleep_for(5ms);
        }
        if (done == 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        kill(-pid, SIGKILL);
        if (out >= 0) close(out);
        out = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// The process and all its descendants, found through the parents /proc gives.
std::vector<pid_t> process_tree(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        const std::string stat = read_file(fs::path("/proc") / entry->d_name / "stat");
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
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const auto [first, last] = children.equal_range(tree[i]);
        for (auto it = first; it != last; ++it) tree.push_back(it->second);
    }
    return tree;
}

// The value in kB of a "Name:   123 kB" line.
long kib_field(const std::string& text, const std::string& name) {
    const std::size_t at = text.find("\n" + name + ":");
    if (at == std::string::npos) return 0;
    return std::atol(text.c_str() + at + name.size() + 2);
}

struct Memory {
    long peak_rss_kib = 0;  // sum of each process's VmHWM
    long pss_kib = 0;       // sum of Pss now
    double cpu_ms = 0;      // user and system time of the processes so far
    int processes = 0;
    std::string detail;  // per process: name:VmHWM:Pss:CPU ms
};

Memory measure_memory(pid_t root) {
    Memory memory;
    const double ms_per_tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const pid_t pid : process_tree(root)) {
        const fs::path dir = fs::path("/proc") / std::to_string(pid);
        const std::string status = "\n" + read_file(dir / "status");
        const std::string rollup = "\n" + read_file(dir / "smaps_rollup");
        const std::string stat = read_file(dir / "stat");
        const std::size_t close_paren = stat.rfind(')');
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
        std::ranges::replace(name, ' ', '_');
        memory.detail += " " + name + ":" + std::to_string(hwm) + ":" + std::to_string(pss) + ":" +
                         std::to_string(static_cast<long>(ticks * ms_per_tick));
    }
    return memory;
}

class ProbeScreen {
  public:
    explicit ProbeScreen(const std::string& name) : m_display(XOpenDisplay(name.c_str())) {
        if (!m_display) fail("cannot open display " + name);
        // Windows come and go between a listing and a query of them, and Xlib's default
        // handler would end the benchmark for that: a query of a gone window yields nothing.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~ProbeScreen() { XCloseDisplay(m_display); }

    unsigned long pixel(int x, int y) {
        XImage* image =
            XGetImage(m_display, DefaultRootWindow(m_display), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0;
        const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return value;
    }

    // The largest mapped top-level window: only one candidate runs at a time.
    std::optional<XRectangle> top_window() {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count);
        std::optional<XRectangle> best;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(m_display, children[i], &a) || a.map_state != IsViewable)
                continue;
            if (a.width < 200 || a.height < 200) continue;
            if (!best || a.width * a.height > best->width * best->height) {
                best = XRectangle{static_cast<short>(a.x), static_cast<short>(a.y),
                                  static_cast<unsigned short>(a.width),
                                  static_cast<unsigned short>(a.height)};
            }
        }
        if (children) XFree(children);
        return best;
    }

  private:
    Display* m_display;
};

bool near_colour(unsigned long a, unsigned long b, int tolerance) {
    for (int shift : {0, 8, 16}) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(ca - cb) > tolerance) return false;
    }
    return true;
}

constexpr unsigned long kRootColour = 0x000000;         // Xvfb -br
constexpr unsigned long kToolkitBackground = 0xF6F5F4;  // GTK's light window background
constexpr int kTolerance = 24;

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

struct Candidate {
    std::string name;
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
    fs::path stderr_file;
    int probe_x = 0, probe_y = 0;
    unsigned long page_colour = 0;
    Account account;
    // A first start: each run in a new home under this folder; probe and colour are taken from
    // the candidate named by `warm`, the same program started before.
    fs::path fresh_homes;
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

void wait_screen_clear(ProbeScreen& screen, const Candidate& candidate) {
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end &&
           screen.pixel(candidate.probe_x, candidate.probe_y) != kRootColour) {
        std::this_thread::sleep_for(10ms);
    }
}

std::map<std::string, std::string> environment_for(const fs::path& home, const std::string& display,
                                                   const Account& account);

enum class Output { ignored, mark_line, kept };

Run run_once(ProbeScreen& screen, Candidate& candidate, std::chrono::milliseconds settle,
             Output output = Output::ignored, Clock::time_point* started = nullptr) {
    Run run;
    std::vector<std::string> argv = candidate.account.prefix();
    argv.insert(argv.end(), candidate.argv.begin(), candidate.argv.end());
    const bool with_mark = output == Output::mark_line;
    if (with_mark) argv.push_back("--mark");
    if (!candidate.fresh_homes.empty()) {
        const std::string display = candidate.env["DISPLAY"];
        candidate.env =
            environment_for(candidate.fresh_homes / std::to_string(candidate.fresh_count++),
                            display, candidate.account);
    }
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
        if (const auto line = child.read_line(10s); line && line->starts_with("script ")) {
            const auto mark =
                Clock::time_point(std::chrono::nanoseconds(std::stoll(line->substr(7))));
            run.script_ms = ms_since(start, mark);
        }
    }
    if (run.ok) {
        std::this_thread::sleep_for(settle);
        run.memory = measure_memory(child.pid);
    }
    if (output == Output::kept) {
        char buffer[4096];
        for (;;) {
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

// A first run of each candidate shows where its page area is and what colour it has there, and
// fills its caches and data folders as a user's earlier starts would.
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
    window = screen.top_window();
    if (!window) {
        child.stop();
        fail(candidate.name + ": the window went away; see " + candidate.stderr_file.string());
    }
    // Left of the page's centred column, half-way down: only the body's background is there.
    candidate.probe_x = window->x + 40;
    candidate.probe_y = window->y + window->height / 2;
    // On a loaded machine the page may take longer: what shows before it is the bare root, the
    // engine's white or the toolkit's window background.
    const auto bare = [](unsigned long colour) {
        return near_colour(colour, 0xFFFFFF, kTolerance) ||
               near_colour(colour, kRootColour, kTolerance) ||
               near_colour(colour, kToolkitBackground, kTolerance);
    };
    const auto painted_by = Clock::now() + 60s;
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

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return NAN;
    std::ranges::sort(values);
    const double at = q * static_cast<double>(values.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(at));
    const auto hi = static_cast<std::size_t>(std::ceil(at));
    return values[lo] + (values[hi] - values[lo]) * (at - static_cast<double>(lo));
}

// The median with a distribution-free 95 % confidence interval: the order statistics around it
// that a binomial count puts the true median between.
std::string median_with_interval(std::vector<double> values) {
    if (values.empty()) return "n/a";
    std::ranges::sort(values);
    const double n = static_cast<double>(values.size());
    const double half_width = 1.96 * std::sqrt(n) / 2;
    const auto lo = static_cast<std::size_t>(std::max(0.0, std::floor(n / 2 - half_width)));
    const auto hi = static_cast<std::size_t>(std::min(n - 1, std::ceil(n / 2 + half_width) - 1));
    char text[128];
    std::snprintf(text, sizeof text, "%.3f (95%% CI %.3f–%.3f)", quantile(values, 0.5), values[lo],
                  values[hi]);
    return text;
}

std::string summary(const std::vector<double>& values, int decimals) {
    char text[128];
    std::snprintf(text, sizeof text, "%.*f [%.*f–%.*f]", decimals, quantile(values, 0.5), decimals,
                  quantile(values, 0.25), decimals, quantile(values, 0.75));
    return text;
}

std::map<std::string, std::string> environment_for(const fs::path& home, const std::string& display,
                                                   const Account& account) {
    for (const char* dir : {".config", ".local/share", ".cache", "runtime", "Downloads"}) {
        fs::create_directories(home / dir);
    }
    fs::permissions(home / "runtime", fs::perms::owner_all);
    std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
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
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    return env;
}

struct Options {
    std::string program, floor, page, gpu_defaults, chromium, raw, user, timeline;
    int rounds = 30;
    int mark_runs = 10;
    int settle_ms = 1000;
    int timeline_runs = 5;
    bool root_rows = false;
    bool first_start = false;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--program")
            options.program = value;
        else if (key == "--floor")
            options.floor = value;
        else if (key == "--page")
            options.page = value;
        else if (key == "--gpu-defaults")
            options.gpu_defaults = value;
        else if (key == "--chromium")
            options.chromium = value;
        else if (key == "--raw")
            options.raw = value;
        else if (key == "--user")
            options.user = value;
        else if (key == "--timeline")
            options.timeline = value;
        else if (key == "--rounds")
            options.rounds = std::stoi(value);
        else if (key == "--mark-runs")
            options.mark_runs = std::stoi(value);
        else if (key == "--settle-ms")
            options.settle_ms = std::stoi(value);
        else if (key == "--timeline-runs")
            options.timeline_runs = std::stoi(value);
        else if (key == "--root-rows")
            options.root_rows = value == "1";
        else if (key == "--first-start")
            options.first_start = value == "1";
        else
            fail("unknown option " + key);
    }
    if (options.program.empty() || options.floor.empty() || options.page.empty()) {
        fail(
            "usage: startup_bench --program P --floor F --page HTML [--gpu-defaults G] "
            "[--chromium C] [--rounds N] [--settle-ms M] [--mark-runs K] [--raw FILE] "
            "[--user NAME [--root-rows 1]] [--first-start 1] [--timeline T [--timeline-runs K]]");
    }
    return options;
}

std::string slug(std::string name) {
    std::ranges::replace(name, ' ', '-');
    std::erase(name, ',');
    return name;
}

// The timeline of one start, as the median over the runs of each step's time after exec: the
// program's and the web process's marks, and the benchmark's own view of the screen.
void print_timeline(const std::vector<Run>& runs, const std::vector<Clock::time_point>& starts) {
    std::map<std::string, std::vector<double>> steps;
    std::map<std::string, std::vector<double>> values;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        if (!run.ok) continue;
        const double start_ns = static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(starts[i].time_since_epoch())
                .count());
        std::map<std::string, int> seen;
        std::istringstream lines(run.output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string kind, process;
            if (line.starts_with("mark ")) {
                double ns = 0;
                fields >> kind >> ns >> process;
                std::string what;
                std::getline(fields >> std::ws, what);
                std::string key = process + " | " + what;
                if (const int n = ++seen[key]; n > 1) key += " (" + std::to_string(n) + ")";
                steps[key].push_back((ns - start_ns) / 1e6);
            } else if (line.starts_with("value ")) {
                fields >> kind >> process;
                std::string rest;
                std::getline(fields >> std::ws, rest);
                const std::size_t space = rest.rfind(' ');
                values[process + " | " + rest.substr(0, space)].push_back(
                    std::stod(rest.substr(space + 1)));
            }
        }
        steps["screen | the window first shows"].push_back(run.shown_ms);
        steps["screen | the page's colours painted"].push_back(run.page_ms);
    }
    std::vector<std::pair<double, std::string>> ordered;
    for (const auto& [key, times] : steps) ordered.emplace_back(quantile(times, 0.5), key);
    std::ranges::sort(ordered);
    std::printf(
        "\ntimeline of the program's start, %zu runs: ms after exec, median [quartiles] (runs "
        "with the step)\n\n| ms after exec | process | step |\n|---|---|---|\n",
        runs.size());
    for (const auto& [median, key] : ordered) {
        const std::size_t bar = key.find(" | ");
        std::printf("| %s (%zu) | %s | %s |\n", summary(steps[key], 1).c_str(), steps[key].size(),
                    key.substr(0, bar).c_str(), key.substr(bar + 3).c_str());
    }
    for (const auto& [key, numbers] : values) {
        std::printf("%s: %s\n", key.c_str(), summary(numbers, 0).c_str());
    }
}

}  // namespace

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

    std::vector<Candidate> candidates;
    const auto add = [&](const std::string& name, std::vector<std::string> argv,
                         const Account& account) {
        Candidate candidate;
        candidate.name = name;
        candidate.argv = std::move(argv);
        candidate.env = environment_for(root / slug(name), display, account);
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
        timeline.env = environment_for(root / "timeline", display, user);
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

    // Ratios are taken within each round, so that a change of load hits both sides alike.
    auto ratios = [&](const std::string& a, const std::string& b, auto value) {
        std::vector<double> out;
        const auto& ra = runs[a];
        const auto& rb = runs[b];
        for (std::size_t i = 0; i < std::min(ra.size(), rb.size()); ++i) {
            if (ra[i].ok && rb[i].ok) out.push_back(value(ra[i]) / value(rb[i]));
        }
        return out;
    };
    auto values = [&](const std::string& name, auto value) {
        std::vector<double> out;
        for (const Run& run : runs[name]) {
            if (run.ok) out.push_back(value(run));
        }
        return out;
    };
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
        if (candidate.name != "floor" && candidate.fresh_homes.empty()) {
            pairs.emplace_back(candidate.name, "floor");
        }
    }
    for (const auto& [a, b] : {std::pair<std::string, std::string>{"program", "chromium"},
                               {"program as root", "chromium as root"},
                               {"program, first start", "chromium, first start"},
                               {"program, first start", "program"}}) {
        if (present(a) && present(b)) pairs.emplace_back(a, b);
    }
    std::printf(
        "\nRatios: medians of the per-round ratios (distribution-free 95 %% interval):\n\n| "
        "ratio |");
    for (std::size_t m = 0; m < 5; ++m) std::printf(" %s |", measures[m].label);
    std::printf("\n|---|---|---|---|---|---|\n");
    for (const auto& [a, b] : pairs) {
        std::printf("| %s / %s |", a.c_str(), b.c_str());
        for (std::size_t m = 0; m < 5; ++m) {
            std::printf(" %s |", median_with_interval(ratios(a, b, measures[m].value)).c_str());
        }
        std::printf("\n");
    }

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
        if (!present(goal.over)) continue;
        const std::vector<double> ratio = ratios("program", goal.over, goal.value);
        std::printf("  %s / %s %.3f, at most %.2f: %s\n", goal.label, goal.over,
                    quantile(ratio, 0.5), goal.at_most,
                    quantile(ratio, 0.5) <= goal.at_most ? "met" : "NOT met");
    }

    std::vector<double> script_ms, gap_ms;
    int script_first = 0;
    for (const Run& run : marked) {
        if (!run.ok || run.script_ms < 0) continue;
        script_ms.push_back(run.script_ms);
        gap_ms.push_back(run.page_ms - run.script_ms);
        script_first += run.script_ms <= run.page_ms;
    }
    std::printf(
        "\nfloor --mark, %zu runs: exec → DOMContentLoaded %s ms, then → page's colours "
        "%s ms; script first in %d of %zu\n",
        marked.size(), summary(script_ms, 1).c_str(), summary(gap_ms, 1).c_str(), script_first,
        script_ms.size());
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
