// The fatal paths of start-up, each in a child process (death tests) with its fault injected.
#include "commands.hpp"
#include "lib.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace tansy {
namespace {

int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
}

ShellContext faulting_context() {
    throw std::runtime_error("icon table is corrupt");
}

int run_and_exit(const AppRunner& runner, const StartupSeams& seams = {}) {
    std::exit(run_shell(runner, seams));
}

class Startup : public testing::Test {
  protected:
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

    // The context thread's stack and name, seen from inside the build.
    static std::size_t stack_size = 0;
    static char name[16] = {};
    const StartupSeams seams{.build_context = [] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack_size);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
        return build_shell_context();
    }};
    EXPECT_EQ(run_shell([](ShellContext) { return 0; }, seams), 0);
    EXPECT_EQ(stack_size, 8u * 1024 * 1024);
    EXPECT_STREQ(name, "build-context");
}

TEST_F(Startup, ThreadRefusedEndsWith101AndTheSystemError) {
    bool ran = false;
    EXPECT_EXIT(run_and_exit(
                    [&](ShellContext) {
                        ran = true;
                        return 0;
                    },
                    {.create_thread = &refuse_thread}),
                testing::ExitedWithCode(101),
                "^unable to create thread with 8MiB stack: Resource temporarily unavailable\n$");
}

TEST_F(Startup, FaultingContextBuildWritesOneLineAndRunsNothingElse) {
    EXPECT_EXIT(run_and_exit(
                    [](ShellContext) {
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
        EXPECT_EXIT(run_and_exit(c.runner), testing::ExitedWithCode(101), c.stderr_pattern)
            << c.name;
    }
}

TEST_F(Startup, UncaughtFaultOnAnotherThreadStillEndsWith101) {
    EXPECT_EXIT(run_and_exit([](ShellContext) {
                    std::thread([] { throw std::runtime_error("worker failed"); }).join();
                    return 0;
                }),
                testing::ExitedWithCode(101), "^worker failed\n$");
}

TEST(HandleCommand, AnswersEveryCallWithFalse) {
    for (const char* name : {"greet", "app.version", "", "save_file"}) {
        EXPECT_FALSE(handle_command({.name = name,
                                     .arguments = "{}",
                                     .window_label = "main",
                                     .origin = "tansy://localhost"}));
    }
}

}  // namespace
}  // namespace tansy
