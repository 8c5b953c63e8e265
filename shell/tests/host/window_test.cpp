// The real program in a private X server: its window, its page, and how it ends.
#include "context.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace tansy::test {
namespace {

class MainWindow : public testing::Test {
  protected:
    VirtualDisplay display;
    ProgramEnv env{display};
    XClient x{display.name()};
};

TEST_F(MainWindow, OpensAt800x600TitledWithItsIconAndThePageFromTheStore) {
    Driver driver(env);
    driver.wait_load();
    const auto window = x.wait_window(driver.process().pid());
    ASSERT_TRUE(window);
    EXPECT_EQ(x.windows_of(driver.process().pid()).size(), 1u);
    EXPECT_EQ(x.title(*window), "tansy1");
    const Geometry geometry = x.geometry(*window);
    EXPECT_EQ(geometry.width, 800);
    EXPECT_EQ(geometry.height, 600);

    // The icon the window manager is given: the compiled-in pixels, as ARGB.
    const std::vector<unsigned long> icon = x.cardinals(*window, "_NET_WM_ICON");
    ASSERT_EQ(icon.size(), 2u + 32 * 32);
    EXPECT_EQ(icon[0], 32u);
    EXPECT_EQ(icon[1], 32u);
    const ShellContext context = build_shell_context();
    int differing = 0;
    for (std::size_t i = 0; i < 32 * 32; ++i) {
        const std::uint8_t* p = &context.icon.rgba[i * 4];
        const unsigned long got = icon[2 + i];
        const int alpha = static_cast<int>(got >> 24);
        // GTK's X11 backend hands the window manager premultiplied colour; accept that form
        // as well as straight alpha, each within rounding.
        auto near = [alpha, expected_alpha = p[3]](int got_channel, int expected_channel) {
            const int premultiplied = expected_channel * expected_alpha;
            return std::abs(got_channel * alpha - premultiplied) <= 255 ||
                   std::abs(got_channel * 255 - premultiplied) <= 255;
        };
        if (alpha != p[3] || !near(static_cast<int>((got >> 16) & 0xFF), p[0]) ||
            !near(static_cast<int>((got >> 8) & 0xFF), p[1]) ||
            !near(static_cast<int>(got & 0xFF), p[2])) {
            ++differing;
        }
    }
    EXPECT_EQ(differing, 0);

    const nlohmann::json page = driver.js(R"(
        const h1 = document.querySelector('h1');
        return {href: location.href, heading: h1.textContent, colour: getComputedStyle(h1).color,
                tabs: document.querySelectorAll('.file-tab').length, focused: document.hasFocus(),
                width: innerWidth, height: innerHeight};)");
    EXPECT_EQ(page["href"], "tansy://localhost/index.html");
    EXPECT_EQ(page["heading"], "\U0001F36A 누리담1 치트 에디터");
    EXPECT_EQ(page["colour"], "rgb(255, 155, 60)");
    EXPECT_EQ(page["tabs"], 2);
    EXPECT_EQ(page["focused"], true);
    EXPECT_EQ(page["width"], 800);
    EXPECT_EQ(page["height"], 600);
    EXPECT_EQ(driver.send("title").value, "tansy1");
}

// How the shipped program is ended, and that each way gives exit code 0.
struct Ending {
    const char* name;
    int signal;  // 0: the window's close button
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class ShippedProgram : public MainWindow, public testing::WithParamInterface<Ending> {};

TEST_P(ShippedProgram, RendersThePageAndEndsWith0) {
    Process program({program_path().string()}, env.vars);
    const auto window = x.wait_window(program.pid());
    ASSERT_TRUE(window) << program.stderr_text();
    const Geometry geometry = x.geometry(*window);
    // The page's background starts at its darkest brown in the top left corner; the engine's
    // own background is light.
    EXPECT_TRUE(
        eventually([&] { return x.pixel(geometry.x + 1, geometry.y + 1) == 0x1a0800; }, 60s))
        << std::hex << x.pixel(geometry.x + 1, geometry.y + 1);

    if (GetParam().signal == 0) {
        x.close(*window);
    } else {
        program.signal(GetParam().signal);
    }
    EXPECT_EQ(program.wait(30s), 0) << program.stderr_text();
    EXPECT_EQ(program.stderr_text().find("Failed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Endings, ShippedProgram,
                         testing::Values(Ending{"CloseButton", 0}, Ending{"Sigterm", SIGTERM},
                                         Ending{"Sigint", SIGINT}, Ending{"Sighup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// A quit signal at a moment of start-up, counted from the first moment the program has taken
// the quit signals into its own hands (before its libraries initialize; before that the loader
// runs and no program can act). A negative delay: once the page has painted.
struct EarlySignal {
    const char* name;
    int signal;
    int delay_ms;
};

void PrintTo(const EarlySignal& moment, std::ostream* out) {
    *out << moment.name;
}

class QuitSignal : public MainWindow, public testing::WithParamInterface<EarlySignal> {};

// The signals each thread of `pid` blocks, by thread.
std::map<pid_t, unsigned long long> thread_masks(pid_t pid) {
    std::map<pid_t, unsigned long long> masks;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("SigBlk:")) {
                masks[std::stoi(task.path().filename().string())] =
                    std::stoull(line.substr(7), nullptr, 16);
            }
        }
    }
    return masks;
}

constexpr unsigned long long bit(int signal) {
    return 1ULL << (signal - 1);
}
constexpr unsigned long long kQuitSignals = bit(SIGINT) | bit(SIGTERM) | bit(SIGHUP);

TEST_P(QuitSignal, AtAnyMomentOfStartUpEndsWith0AndLeavesNoEngineProcess) {
    Process program({program_path().string()}, env.vars);
    const auto started = Clock::now();
    while (((blocked_signals(program.pid()).value_or(0) & kQuitSignals) != kQuitSignals) &&
           Clock::now() - started < 30s) {
        std::this_thread::sleep_for(100us);
    }
    ASSERT_EQ(blocked_signals(program.pid()).value_or(0) & kQuitSignals, kQuitSignals)
        << "the program never held the quit signals";
    // Every thread holds them, those that libraries start before main among them (the web
    // engine's allocator starts one from its initializer): a quit signal goes to any thread that
    // lets it in, and there it would end the program the default way.
    for (const auto& [thread, mask] : thread_masks(program.pid())) {
        EXPECT_EQ(mask & kQuitSignals, kQuitSignals)
            << "thread " << thread << " lets the quit signals in: " << std::hex << mask;
    }

    if (GetParam().delay_ms >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().delay_ms));
    } else {
        const auto window = x.wait_window(program.pid());
        ASSERT_TRUE(window) << program.stderr_text();
        const Geometry geometry = x.geometry(*window);
        ASSERT_TRUE(
            eventually([&] { return x.pixel(geometry.x + 1, geometry.y + 1) == 0x1a0800; }, 60s));
        // The engine's processes start with the quit signals let in, so that they can be ended.
        for (const pid_t member : program.descendants()) {
            EXPECT_EQ(blocked_signals(member).value_or(0) & kQuitSignals, 0u)
                << "process " << member;
        }
    }
    program.signal(GetParam().signal);
    EXPECT_EQ(program.wait(60s), 0) << program.stderr_text();
    EXPECT_EQ(program.stderr_text().find("Failed"), std::string::npos);
    EXPECT_EQ(program.group_members(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Moments, QuitSignal,
                         testing::Values(EarlySignal{"SigtermAtOnce", SIGTERM, 0},
                                         EarlySignal{"SigintAfter10ms", SIGINT, 10},
                                         EarlySignal{"SighupAfter100ms", SIGHUP, 100},
                                         EarlySignal{"SigtermAfter300ms", SIGTERM, 300},
                                         EarlySignal{"SigintAfter600ms", SIGINT, 600},
                                         EarlySignal{"SighupOncePainted", SIGHUP, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a thread of `pid` is called and which signals it blocks, from /proc.
std::string thread_name(pid_t pid, pid_t thread) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) +
                       "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::optional<unsigned long long> thread_blocked_signals(pid_t pid, pid_t thread) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) +
                         "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16);
    }
    return std::nullopt;
}

// The quit signals are held from before main on. The thread that builds the start-up
// context, which main makes with a plain pthread_create, carries the signals main blocked at that
// moment. Its system calls are followed through ptrace, and its mask is read as it enters its
// first call after naming itself, so the check is exact. Reading the main thread's mask from
// outside while the program runs is not: GLib blocks every signal for a moment whenever it starts
// a thread, and so do the C library and the sanitizers around their own thread starts and ends.
TEST_F(MainWindow, QuitSignalsAreHeldWhenMainMakesTheContextThread) {
    Process program({program_path().string()}, env.vars);
    const pid_t pid = program.pid();
    if (ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACECLONE | PTRACE_O_TRACESYSGOOD) != 0) {
        if (errno == EPERM) GTEST_SKIP() << "processes cannot be traced here";
        FAIL() << std::strerror(errno);
    }
    std::map<pid_t, bool> in_call;  // the threads made since, and whether each is inside a call
    std::optional<unsigned long long> context_mask;
    const auto give_up = Clock::now() + 60s;
    while (!context_mask && Clock::now() < give_up) {
        int status = 0;
        // The program's own group: its threads report to this process as their tracer.
        const pid_t stopped = waitpid(-pid, &status, __WALL | WNOHANG);
        if (stopped == 0) {
            std::this_thread::sleep_for(100us);
            continue;
        }
        ASSERT_GT(stopped, 0) << std::strerror(errno);
        ASSERT_FALSE(stopped == pid && !WIFSTOPPED(status)) << "the program ended first";
        if (!WIFSTOPPED(status)) continue;
        const int event = status >> 16;
        const bool made_since = in_call.contains(stopped);
        if (event == PTRACE_EVENT_CLONE) {
            unsigned long thread = 0;
            ptrace(PTRACE_GETEVENTMSG, stopped, nullptr, &thread);
            in_call.emplace(static_cast<pid_t>(thread), false);
        } else if (made_since && WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            bool& inside = in_call[stopped];
            inside = !inside;
            if (inside && thread_name(pid, stopped) == "build-context") {
                context_mask = thread_blocked_signals(pid, stopped);
                ASSERT_TRUE(context_mask);
            }
        }
        // The threads made since are followed call by call; a signal on its way goes on.
        const int signal =
            event == 0 && WSTOPSIG(status) != (SIGTRAP | 0x80) ? WSTOPSIG(status) : 0;
        ptrace(made_since ? PTRACE_SYSCALL : PTRACE_CONT, stopped, nullptr, signal);
    }
    // The program ends, and this process, its tracer, takes the end of each of its threads.
    program.signal(SIGKILL);
    for (int status = 0;;) {
        const pid_t ended = waitpid(-pid, &status, __WALL);
        if (ended < 0 || (ended == pid && !WIFSTOPPED(status))) break;
    }
    ASSERT_TRUE(context_mask) << "the start-up context's thread was never seen";
    EXPECT_EQ(*context_mask & kQuitSignals, kQuitSignals) << std::hex << *context_mask;
}

TEST_F(MainWindow, WithoutADisplayTheProgramEndsWith101) {
    std::map<std::string, std::string> vars = env.vars;
    vars.erase("DISPLAY");
    vars.erase("WAYLAND_DISPLAY");
    Process program({program_path().string()}, vars);
    EXPECT_EQ(program.wait(60s), 101);
    const std::string err = program.stderr_text();
    EXPECT_TRUE(err.ends_with("Failed to setup app: cannot open display\n")) << err;
}

TEST_F(MainWindow, AnEngineFolderThatCannotBeMadeEndsWith101) {
    // A file where the data folder's parent should be.
    const std::filesystem::path blocked = env.home.path() / "blocked";
    std::ofstream(blocked) << "not a folder";
    std::map<std::string, std::string> vars = env.vars;
    vars["XDG_DATA_HOME"] = (blocked / "share").string();
    Process program({program_path().string()}, vars);
    EXPECT_EQ(program.wait(60s), 101);
    const std::string err = program.stderr_text();
    EXPECT_NE(err.find("Failed to setup app: cannot create " + (blocked / "share").string()),
              std::string::npos)
        << err;
    EXPECT_TRUE(x.windows_of(program.pid()).empty());
}

TEST_F(MainWindow, AFaultOnTheMainThreadEndsWith101AndItsMessage) {
    Driver driver(env, {"--fault-on-load"});
    EXPECT_EQ(driver.process().wait(60s), 101);
    const std::string err = driver.process().stderr_text();
    EXPECT_TRUE(err.ends_with("driver: injected fault on the main thread\n")) << err;
}

}  // namespace
}  // namespace tansy::test
