#include "disk_work.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>

namespace tansy::gtk {
namespace {

using namespace std::chrono_literals;

// Runs the main loop's default context until `condition` holds, as the program's loop would;
// false when it did not within a minute.
template <typename Condition>
bool run_until(Condition condition) {
    bool late = false;
    const guint timer = g_timeout_add_seconds(
        60,
        [](gpointer late) -> gboolean {
            *static_cast<bool*>(late) = true;
            return G_SOURCE_REMOVE;
        },
        &late);
    while (!condition() && !late) g_main_context_iteration(nullptr, TRUE);
    if (!late) g_source_remove(timer);
    return !late;
}

// Work that throws is done all the same: it is no longer counted as running, so the end of the
// program does not wait for it, and its fault reaches the guard instead of its outcome.
TEST(DiskWork, WorkThatThrowsEndsAndItsFaultGoesToTheGuard) {
    bool stopped = false;
    CallbackGuard guard([&] { stopped = true; });
    DiskWork work(guard);
    bool done = false;
    work.run([] { throw std::runtime_error("the disk went away"); }, [&] { done = true; });
    ASSERT_TRUE(run_until([&] { return stopped; }));
    EXPECT_FALSE(done);
    EXPECT_TRUE(work.wait_for(0ms));
    EXPECT_THROW(guard.rethrow_held_fault(), std::runtime_error);

    // Work after it runs and ends as any other.
    work.run([] {}, [&] { done = true; });
    ASSERT_TRUE(run_until([&] { return done; }));
    EXPECT_TRUE(work.wait_for(0ms));
}

// Waiting sees work that runs, and ends as soon as it does.
TEST(DiskWork, WaitingEndsWhenTheWorkDoes) {
    CallbackGuard guard([] {});
    DiskWork work(guard);
    std::latch release(1);
    std::atomic<bool> finished = false;
    work.run(
        [&] {
            release.wait();
            finished = true;
        },
        [] {});
    EXPECT_FALSE(work.wait_for(0ms));
    release.count_down();
    EXPECT_TRUE(work.wait_for(60s));
    EXPECT_TRUE(finished);
    guard.rethrow_held_fault();
}

}  // namespace
}  // namespace tansy::gtk
