// The Windows side of the system seam, run under Wine: the context thread's reserved stack and
// its description, exclusive creation on wide paths, and the path rules.
#include "platform.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace tansy {
namespace {

struct StackSeen {
    std::size_t reserved = 0;
    std::size_t committed = 0;
    std::wstring description;
};

// Walks the regions of the running thread's stack reservation, from its base upwards.
void look_at_own_stack(StackSeen& seen) {
    MEMORY_BASIC_INFORMATION region{};
    VirtualQuery(&region, &region, sizeof region);
    auto* const base = static_cast<const char*>(region.AllocationBase);
    const char* at = base;
    while (VirtualQuery(at, &region, sizeof region) == sizeof region &&
           region.AllocationBase == base) {
        seen.reserved += region.RegionSize;
        if (region.State == MEM_COMMIT) seen.committed += region.RegionSize;
        at += region.RegionSize;
    }
}

void read_own_description(StackSeen& seen) {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto get_description = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (get_description == nullptr) return;
    PWSTR text = nullptr;
    if (SUCCEEDED(get_description(GetCurrentThread(), &text))) {
        seen.description = text;
        LocalFree(text);
    }
}

TEST(WindowsPlatform, OwnThreadReservesTheStackAndIsDescribed) {
    StackSeen seen;
    const auto refused = run_on_own_thread(
        "build-context", std::size_t{8} * 1024 * 1024,
        [](void* data) {
            auto& seen = *static_cast<StackSeen*>(data);
            look_at_own_stack(seen);
            read_own_description(seen);
        },
        &seen);
    ASSERT_FALSE(refused) << *refused;
    EXPECT_EQ(seen.reserved, 8u * 1024 * 1024);
    // Windows commits such a stack page by page as it is used. Wine commits every thread stack
    // whole, so how much is committed is shown only on Windows.
    EXPECT_GT(seen.committed, 0u);
    EXPECT_EQ(seen.description, L"build-context");
}

TEST(WindowsPlatform, ThreadRefusalGivesTheSystemsReason) {
    const auto nothing = [](void*) {};
    const auto refused = run_on_own_thread("too-big", ~std::size_t{0} / 2, nothing, nullptr);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->empty());
    EXPECT_NE(refused->back(), '\n');
}

TEST(WindowsPlatform, NewFileIsCreatedOnceAndNeverReplacedWhateverItsName) {
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / "platform-new-file";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    for (const std::filesystem::path name : {L"Key.sav", L"\uC138\uC774\uBE0C user.dat"}) {
        const std::filesystem::path file = folder / name;
        EXPECT_FALSE(create_new_file(file)) << file;
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
        std::ofstream(file) << "kept";
        EXPECT_EQ(create_new_file(file), std::errc::file_exists) << file;
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept") << file;
    }
    EXPECT_EQ(create_new_file(folder / "missing" / "Key.sav"),
              std::errc::no_such_file_or_directory);
    std::filesystem::remove_all(folder);
}

TEST(WindowsPlatform, PathsAndOriginInTheWindowsForm) {
    const PathRules rules = path_rules();
    EXPECT_EQ(rules.separator, "\\");
    EXPECT_EQ(rules.delimiter, ";");
    const OriginConfig origin{.page_protocol = "tansy",
                              .windows_origin = "http://tansy.localhost",
                              .linux_origin = "tansy://localhost",
                              .windows_browser_arguments = ""};
    EXPECT_EQ(page_origin(origin), "http://tansy.localhost");
}

}  // namespace
}  // namespace tansy
