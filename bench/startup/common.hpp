// What every part of the start-up benchmark shares: its clock and how it gives up.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace startup_bench {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, as the floor's mark

inline double ms_since(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

[[noreturn]] inline void fail(const std::string& what) {
    throw std::runtime_error(what);
}

}  // namespace startup_bench
