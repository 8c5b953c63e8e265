// Start-up and shutdown: the context thread, the hand-over to the host, and the exit codes.
#pragma once

#include "context.hpp"
#include "platform.hpp"

#include <functional>
#include <stdexcept>

namespace tansy {

inline constexpr int kExitFatal = 101;

// The window or its web view cannot be made (no display, for one).
class SetupError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A setup failure whose reason the user has already been shown in a dialog of its own (the
// missing-runtime dialog, say): reported on standard error like any other, and told no more.
class ShownSetupError : public SetupError {
    using SetupError::SetupError;
};

// The application object cannot be built.
class AppBuildError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Builds the application from the context and runs its event loop; returns the exit code of a
// normal end. Start-up failures and faults escape as exceptions.
using AppRunner = std::function<int(ShellContext)>;

// The two operations of start-up that a test may replace to inject a fault.
struct StartupSeams {
    std::optional<std::string> (*run_thread)(std::string_view name, std::size_t stack_bytes,
                                             void (*job)(void*), void* data) = &run_on_own_thread;
    ShellContext (*build_context)() = &build_shell_context;
};

// Tells the user why the program ends, where standard error reaches no one: `line` is exactly
// what went there, without its line feed.
using FatalNotice = std::function<void(const std::string& line)>;

// Builds the context on its own thread (8 MiB stack), hands it to `run_app`, and returns the
// process's exit code: what `run_app` returned, or 101 after writing the fault's message to
// stderr and handing it to `notice` (unless it is a ShownSetupError's).
int run_shell(const AppRunner& run_app, const StartupSeams& seams = {},
              const FatalNotice& notice = {});

// The process entry's one call: runs the program with the platform host and ends the process.
[[noreturn]] void start_shell();

}  // namespace tansy
