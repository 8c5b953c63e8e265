// The two drawing paths, forced through the test driver whatever this machine has: the CPU
// paths chosen without a GPU, and the toolkit's and engine's defaults chosen with one.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

namespace tansy::test {
namespace {

// The value of `name` in a process's environment as it was started; nothing when unset.
std::optional<std::string> environment_value(pid_t pid, std::string_view name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string prefix = std::string(name) + "=";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\0', at), text.size());
        if (text.compare(at, prefix.size(), prefix) == 0) {
            return text.substr(at + prefix.size(), end - at - prefix.size());
        }
        at = end + 1;
    }
    return std::nullopt;
}

class Graphics : public testing::Test {
  protected:
    VirtualDisplay display;
    XClient x{display.name()};
};

TEST_F(Graphics, EachPathDrawsAsChosenAndHandsNoChoiceOfItsOwnToOtherProcesses) {
    // GDK's switch that keeps GL from starting, under its name before and since GTK 4.16.
    const auto gdk_gl_off = [](pid_t pid) {
        return environment_value(pid, "GDK_DEBUG") == "gl-disable" ||
               environment_value(pid, "GDK_DISABLE") == "gl";
    };
    const struct {
        const char* path;
        std::optional<std::string> user_renderer;
        const char* renderer;
        const char* acceleration;
        bool engine_off_dmabuf;  // the engine's processes keep off DMA-BUF buffers and their GL
        bool gdk_off_gl;         // and GDK starts no GL in them
    } cases[] = {
        {"cpu", std::nullopt, "GskCairoRenderer", "never", true, true},
        {"gpu", std::nullopt, "GskGLRenderer", "default", false, false},
        // The user's own renderer wins on either path and reaches the engine as the user set it;
        // GL stays there for it.
        {"cpu", "gl", "GskGLRenderer", "never", true, false},
        {"gpu", "cairo", "GskCairoRenderer", "default", false, false},
    };
    for (const auto& c : cases) {
        const std::string name =
            std::string(c.path) + " path, GSK_RENDERER " + c.user_renderer.value_or("unset");
        ProgramEnv env{display};
        if (c.user_renderer) env.vars["GSK_RENDERER"] = *c.user_renderer;
        Driver driver(env, {"--graphics", c.path});
        driver.wait_load();
        ASSERT_TRUE(x.wait_window(driver.process().pid())) << name;
        EXPECT_EQ(driver.send("graphics").value,
                  (nlohmann::json{{"renderer", c.renderer}, {"acceleration", c.acceleration}}))
            << name;
        // The engine's web and network processes, started after the window's renderer.
        const std::vector<pid_t> members = driver.process().descendants();
        EXPECT_GE(members.size(), 3u) << name;
        for (const pid_t pid : members) {
            EXPECT_EQ(environment_value(pid, "GSK_RENDERER"), c.user_renderer)
                << name << ", process " << pid;
            // The program's own environment is read as it started, before it set anything.
            if (pid == driver.process().pid()) continue;
            EXPECT_EQ(environment_value(pid, "WEBKIT_DISABLE_DMABUF_RENDERER") == "1",
                      c.engine_off_dmabuf)
                << name << ", process " << pid;
            EXPECT_EQ(gdk_gl_off(pid), c.gdk_off_gl) << name << ", process " << pid;
        }
    }
}

TEST_F(Graphics, PageLooksTheSameOnBothPaths) {
    std::map<std::string, std::vector<unsigned long>> shots;
    for (const char* path : {"cpu", "gpu"}) {
        ProgramEnv env{display};
        Driver driver(env, {"--graphics", path});
        driver.wait_load();
        const auto window = x.wait_window(driver.process().pid());
        ASSERT_TRUE(window) << path;
        const Geometry area = x.geometry(*window);
        ASSERT_TRUE(eventually([&] { return x.pixel(area.x + 1, area.y + 1) == 0x1a0800; }, 60s))
            << path << ": the page's background never showed";
        std::optional<std::vector<unsigned long>> shot = x.still_pixels(area);
        ASSERT_TRUE(shot) << path << ": the page did not settle";
        shots[path] = std::move(*shot);
    }
    const std::vector<unsigned long>& cpu = shots["cpu"];
    const std::vector<unsigned long>& gpu = shots["gpu"];
    ASSERT_EQ(cpu.size(), gpu.size());
    int largest = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < cpu.size(); ++i) {
        int difference = 0;
        for (const int shift : {0, 8, 16}) {
            difference = std::max(difference, std::abs(static_cast<int>((cpu[i] >> shift) & 0xFF) -
                                                       static_cast<int>((gpu[i] >> shift) & 0xFF)));
        }
        largest = std::max(largest, difference);
        differing += difference > 0;
    }
    // The paths round gradients, blurred shadows and glyph edges differently, by up to 5/255 in
    // a channel here (about 30 % of the pixels, most by 1). Anything drawn differently (a
    // missing or moved element, a glyph a pixel off, another colour) differs by far more.
    constexpr int kTolerance = 8;
    EXPECT_LE(largest, kTolerance) << differing << " of " << cpu.size() << " pixels differ";
}

}  // namespace
}  // namespace tansy::test
