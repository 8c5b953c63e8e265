// A user's first start: a home the program, the toolkit and the graphics driver have never
// written to, so that nothing is taken from a cache. Run unsanitized too: the sanitizers'
// quarantine keeps freed memory as it was, which hides a read of it that a plain build crashes on.
#include "harness.hpp"

#include <gtest/gtest.h>

namespace tansy::test {
namespace {

TEST(FirstStart, EachNewHomeShowsThePageAndClosesWith0) {
    VirtualDisplay display;
    XClient x{display.name()};
    for (int home = 0; home < 3; ++home) {
        ProgramEnv env{display};
        ASSERT_TRUE(std::filesystem::is_empty(env.home.path() / ".cache"));
        Process program({program_path().string()}, env.vars);
        std::optional<XWindow> window;
        eventually(
            [&] {
                if (const std::vector<XWindow> windows = x.windows_of(program.pid());
                    !windows.empty()) {
                    window = windows.front();
                }
                return window || program.wait(0ms);
            },
            60s);
        ASSERT_TRUE(window) << "home " << home << ": no window; ended with "
                            << program.wait(0ms).value_or(-1) << ": " << program.stderr_text();
        // The page's background starts at its darkest brown in the top left corner.
        const Geometry geometry = x.geometry(*window);
        EXPECT_TRUE(
            eventually([&] { return x.pixel(geometry.x + 1, geometry.y + 1) == 0x1a0800; }, 60s))
            << "home " << home;
        x.close(*window);
        EXPECT_EQ(program.wait(30s), 0) << "home " << home << ": " << program.stderr_text();
    }
}

}  // namespace
}  // namespace tansy::test
