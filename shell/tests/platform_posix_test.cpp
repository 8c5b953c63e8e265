// The Linux side of the system seam: the context thread's stack and name, and exclusive creation.
#include "platform.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

namespace tansy {
namespace {

TEST(PosixPlatform, OwnThreadHasTheStackAndNameAskedFor) {
    struct Seen {
        std::size_t stack = 0;
        // Linux limits a thread name to 16 bytes with its terminator; "build-context" takes 14.
        char name[16] = {};
    } seen;
    // The callback fills seen from the new thread, and the checks below read it without a lock, so
    // run_on_own_thread must not return before the callback has finished.
    const auto refused = run_on_own_thread(
        "build-context", std::size_t{8} * 1024 * 1024,
        [](void* data) {
            auto* seen = static_cast<Seen*>(data);
            pthread_attr_t attr;
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &seen->stack);
            pthread_attr_destroy(&attr);
            pthread_getname_np(pthread_self(), seen->name, sizeof seen->name);
        },
        &seen);
    EXPECT_FALSE(refused);
    EXPECT_EQ(seen.stack, 8u * 1024 * 1024);
    EXPECT_STREQ(seen.name, "build-context");
}

TEST(PosixPlatform, ThreadRefusalGivesTheSystemsReason) {
    // No system hands out a stack larger than the address space.
    const auto nothing = [](void*) {};
    const auto refused = run_on_own_thread("too-big", ~std::size_t{0}, nothing, nullptr);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->empty());
}

TEST(PosixPlatform, NewFileIsCreatedOnceAndNeverReplaced) {
    const std::filesystem::path folder = testing::TempDir() + "platform-new-file";
    // A run that stopped early may have left Key.sav behind, which would make the first creation
    // fail.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "Key.sav";

    EXPECT_FALSE(create_new_file(file));
    // The temporary stream closes at the end of this statement, so "kept" is in the file before
    // the second creation is tried. A creation that truncated the file would show as an empty read
    // below.
    std::ofstream(file) << "kept";
    EXPECT_EQ(create_new_file(file), std::errc::file_exists);
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");

    EXPECT_EQ(create_new_file(folder / "missing" / "Key.sav"),
              std::errc::no_such_file_or_directory);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tansy
