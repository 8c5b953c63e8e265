// The fatal paths of start-up, each in a child process (death tests) with its fault injected.
#include "startup.hpp"
#include "commands.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace tansy {
namespace {

// Returns an error text without calling the job it was given, so the context is never built and
// run_shell has to deal with a thread that did not start.
std::optional<std::string> refuse_thread(std::string_view, std::size_t, void (*)(void*), void*) {
    return "Resource temporarily unavailable";
}

// Throws before any context exists. The text has to come out after the "failed during creation"
// prefix, which shows that the fault was caught and reported rather than left to end the thread.
ShellContext faulting_context() {
    throw std::runtime_error("icon table is corrupt");
}

// run_shell returns its code, while EXPECT_EXIT needs the child process to end. std::exit turns
// the returned code into the exit status that ExitedWithCode reads; with a plain return the death
// test would fail because its statement survived.
int run_and_exit(const AppRunner& runner, const StartupSeams& seams = {}) {
    std::exit(run_shell(runner, seams));
}

class Startup : public testing::Test {
  protected:
    // In this style the child runs the test binary afresh up to the death statement instead of
    // going on from a bare fork, which matters because run_shell works with threads. Whatever
    // stands before an EXPECT_EXIT in a test therefore runs in the child too.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Startup, ContextIsBuiltOnAThreadWithAn8MiBStackAndHandedOver) {
    std::string label;
    const int code = run_shell([&](ShellContext context) {
        label = context.config.main_window().label;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(label, "main");

    // The context thread is asked for by name with an 8 MiB stack; the system's side of that is
    // tested with each system's thread code.
    static std::string thread_name;
    // Both recorders are static so that the lambda can write to them without a capture; a lambda
    // with no capture converts to a plain function pointer, like &refuse_thread elsewhere.
    static std::size_t stack_bytes = 0;
    const StartupSeams seams{
        .run_thread = [](std::string_view name, std::size_t stack, void (*job)(void*), void* data) {
            thread_name = name;
            stack_bytes = stack;
            // Passes the call on to the real thread function, so the context is still built and
            // run_shell can end with 0 while the arguments are recorded.
            return run_on_own_thread(name, stack, job, data);
        }};
    EXPECT_EQ(run_shell([](ShellContext) { return 0; }, seams), 0);
    EXPECT_EQ(stack_bytes, 8u * 1024 * 1024);
    EXPECT_EQ(thread_name, "build-context");
}

TEST_F(Startup, ThreadRefusedEndsWith101AndTheSystemError) {
    bool ran = false;
    EXPECT_EXIT(run_and_exit(
                    [&](ShellContext) {
                        ran = true;
                        return 0;
                    },
                    {.run_thread = &refuse_thread}),
                testing::ExitedWithCode(101),
                "^unable to create thread with 8MiB stack: Resource temporarily unavailable\n$");
}

TEST_F(Startup, FaultingContextBuildWritesOneLineAndRunsNothingElse) {
    EXPECT_EXIT(run_and_exit(
                    [](ShellContext) {
                        // Should the runner be called after all, this line lands on standard error
                        // and the pattern below, anchored at both ends, no longer matches.
                        std::fputs("the application ran\n", stderr);
                        return 0;
                    },
                    {.build_context = &faulting_context}),
                testing::ExitedWithCode(101),
                "^generated context failed during creation: icon table is corrupt\n$");
}

TEST_F(Startup, HostFailuresAndFaultsEndWith101AndTheirMessage) {
    const struct {
        const char* name;
        // The runners that only throw spell out "-> int", since a body without a return statement
        // would otherwise be deduced to return void.
        AppRunner runner;
        const char* stderr_pattern;
    } cases[] = {
        {"setup", [](ShellContext) -> int { throw SetupError("cannot open display: :99"); },
         "^Failed to setup app: cannot open display: :99\n$"},
        {"build", [](ShellContext) -> int { throw AppBuildError("no event loop"); },
         "^error while running application: no event loop\n$"},
        {"fault", [](ShellContext) -> int { throw std::logic_error("index out of range"); },
         "^index out of range\n$"},
        {"unknown", [](ShellContext) -> int { throw 42; }, "^unknown fault\n$"},
    };
    for (const auto& c : cases) {
        // The anchors make the message the whole of standard error. The last case throws an int,
        // which has no what() to print, so a fixed text is expected for it.
        EXPECT_EXIT(run_and_exit(c.runner), testing::ExitedWithCode(101), c.stderr_pattern)
            << c.name;
    }
}

// Where standard error reaches no one, the host shows the same line; a failure whose dialog the
// user has already seen is not told twice.
TEST_F(Startup, EveryFatalLineIsHandedToTheNoticeUnlessADialogToldIt) {
    const struct {
        const char* name;
        AppRunner runner;
        StartupSeams seams;
        std::optional<std::string> told;
    } cases[] = {
        {"thread",
         [](ShellContext) { return 0; },
         {.run_thread = &refuse_thread},
         "unable to create thread with 8MiB stack: Resource temporarily unavailable"},
        {"context",
         [](ShellContext) { return 0; },
         {.build_context = &faulting_context},
         "generated context failed during creation: icon table is corrupt"},
        {"setup",
         [](ShellContext) -> int { throw SetupError("no engine"); },
         {},
         "Failed to setup app: no engine"},
        {"build",
         [](ShellContext) -> int { throw AppBuildError("no event loop"); },
         {},
         "error while running application: no event loop"},
        {"fault",
         [](ShellContext) -> int { throw std::logic_error("index out of range"); },
         {},
         "index out of range"},
        {"shown",
         [](ShellContext) -> int { throw ShownSetupError("the runtime is missing"); },
         {},
         std::nullopt},
        {"normal end", [](ShellContext) { return 0; }, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string> told;
        // No child process is needed here: run_shell returns its code instead of exiting, so the
        // lines given to the notice can be gathered in a vector. The capture has to be ended
        // inside the same turn of the loop, as Google Test allows one capture of a stream at a
        // time.
        testing::internal::CaptureStderr();
        const int code =
            run_shell(c.runner, c.seams, [&](const std::string& line) { told.push_back(line); });
        const std::string errors = testing::internal::GetCapturedStderr();
        // Comparing whole vectors checks the count as well as the text: a line told twice fails,
        // and so does a line told where none is expected.
        EXPECT_EQ(told, c.told ? std::vector<std::string>{*c.told} : std::vector<std::string>{})
            << c.name;
        if (c.told) {
            // The notice gets the line without its newline, while standard error gets it with one.
            EXPECT_EQ(errors, *c.told + "\n") << c.name;
        }
        EXPECT_EQ(code, std::string_view(c.name) == "normal end" ? 0 : kExitFatal) << c.name;
    }
}

TEST_F(Startup, UncaughtFaultOnAnotherThreadStillEndsWith101) {
    // An exception that leaves a std::thread's function goes to std::terminate, so no catch around
    // the runner can see it. The code and the message have to come from a terminate handler in
    // force while the runner runs; join does not return.
    EXPECT_EXIT(run_and_exit([](ShellContext) {
                    std::thread([] { throw std::runtime_error("worker failed"); }).join();
                    return 0;
                }),
                testing::ExitedWithCode(101), "^worker failed\n$");
}

TEST(HandleCommand, AnswersEveryCallWithFalse) {
    // Names of different shapes, the empty one among them, get the same answer.
    for (const char* name : {"greet", "app.version", "", "save_file"}) {
        EXPECT_FALSE(handle_command({.name = name,
                                     .arguments = "{}",
                                     .window_label = "main",
                                     .origin = "tansy://localhost"}));
    }
}

}  // namespace
}  // namespace tansy
