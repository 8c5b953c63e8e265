/*
 * Takes the program from start to exit code. run_shell installs the terminate handler, has a
 * separate thread with a large stack build the ShellContext, and then moves that context into
 * run_app on the calling thread. ContextJob carries the result or the fault back between the
 * threads. Failures in these steps become a line on standard error and kExitFatal.
 */
#include "startup.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

namespace tansy {
namespace {

constexpr std::size_t kContextStackSize = std::size_t{8} * 1024 * 1024;
constexpr std::string_view kContextThreadName = "build-context";

void report(const std::string& message) {
    std::string line = message;
    // Added before writing, so that text and line break go out in one call and output from another
    // thread does not come between them.
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// Rethrowing is how the type behind an exception_ptr is found. `fault` must not be null, which
// on_terminate checks and the other callers ensure by calling from a catch block.
std::string describe(const std::exception_ptr& fault) {
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown fault";
    }
}

// A fault nothing caught (one on another thread, or one thrown through a noexcept boundary)
// still ends the process the documented way rather than with an abort.
[[noreturn]] void on_terminate() {
    const std::exception_ptr fault = std::current_exception();
    // The pointer is null when terminate was called with no exception being handled.
    report(fault ? describe(fault) : "terminated");
    // Skips destructors and exit handlers, which could touch state that other threads are still
    // using.
    std::_Exit(kExitFatal);
}

// After run_context_job has run, either `context` is set or `fault` holds the text of what the
// build threw.
struct ContextJob {
    ShellContext (*build)();
    std::optional<ShellContext> context;
    std::string fault;
};

// Catches everything, because an exception leaving a thread's entry function would end the process
// before run_shell could report it.
void run_context_job(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context.emplace(job->build());
    } catch (...) {
        job->fault = describe(std::current_exception());
    }
}

}  // namespace

int run_shell(const AppRunner& run_app, const StartupSeams& seams, const FatalNotice& notice) {
    std::set_terminate(on_terminate);
    const auto fatal = [&notice](const std::string& line) {
        // Written before the notice is tried, so a notice that throws costs nothing but itself.
        report(line);
        if (notice) {
            try {
                notice(line);
            } catch (...) {
                // Standard error has the line; the exit code must not change for a notice.
            }
        }
        return kExitFatal;
    };

    ContextJob job{.build = seams.build_context, .context = std::nullopt, .fault = {}};
    // run_thread must not return before the job has ended: `job` lives on this stack and is read
    // below without a lock.
    if (const std::optional<std::string> refused =
            seams.run_thread(kContextThreadName, kContextStackSize, &run_context_job, &job)) {
        return fatal("unable to create thread with 8MiB stack: " + *refused);
    }
    if (!job.context) {
        std::string line = "generated context failed during creation: " + job.fault;
        // Keeps the report to one line when the fault's text has several.
        std::ranges::replace(line, '\n', ' ');
        return fatal(line);
    }

    try {
        return run_app(std::move(*job.context));
    } catch (const ShownSetupError& e) {
        // Goes past `fatal`, so `notice` is not called here as it is in the branches below.
        report(std::string("Failed to setup app: ") + e.what());
        return kExitFatal;
    } catch (const SetupError& e) {
        return fatal(std::string("Failed to setup app: ") + e.what());
    } catch (const AppBuildError& e) {
        return fatal(std::string("error while running application: ") + e.what());
    } catch (...) {
        return fatal(describe(std::current_exception()));
    }
}

}  // namespace tansy
