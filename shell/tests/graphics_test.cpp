/*
 * Checks how the program picks between GPU and CPU drawing. A GraphicsProbe holds the devices
 * found, a function that tries to open a node, and the user's renderer; choose_graphics turns it
 * into a GraphicsChoice, and gl_free_environment turns that choice and the GTK minor version into
 * environment settings. Most cases use made-up probes, so no result depends on the machine's own
 * GPU. The SystemProbe tests instead run system_graphics_probe on a small imitation of /dev and
 * /sys in a temporary folder.
 */
#include "graphics.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace tansy {
namespace {

namespace fs = std::filesystem;

// Expected whenever a hardware GPU opens, even if the user has named a renderer.
const GraphicsChoice kDefaults{};
const GraphicsChoice kCpu{.engine_on_cpu = true, .toolkit_renderer = "cairo"};
// No toolkit renderer is imposed here, because the user has set one. An empty value counts as set
// too, as the table below shows.
const GraphicsChoice kCpuUserRenderer{.engine_on_cpu = true, .toolkit_renderer = std::nullopt};

TEST(ChooseGraphics, CpuPathsOnlyWithoutAHardwareGpuAndTheUsersRendererWins) {
    const struct {
        const char* name;
        std::vector<GpuDevice> devices;
        // File names without their folder, as the opens function below looks up node.filename().
        std::set<std::string> openable;
        std::optional<std::string> user_renderer;
        GraphicsChoice expected;
    } cases[] = {
        {"no render node", {}, {}, std::nullopt, kCpu},
        {"hardware node that opens",
         {{"/dev/dri/renderD128", "amdgpu"}},
         {"renderD128"},
         std::nullopt,
         kDefaults},
        {"hardware node that does not open",
         {{"/dev/dri/renderD128", "i915"}},
         {},
         std::nullopt,
         kCpu},
        {"software drivers only, though they open",
         {{"/dev/dri/renderD128", "vgem"}, {"/dev/dri/renderD129", "vkms"}},
         {"renderD128", "renderD129"},
         std::nullopt,
         kCpu},
        {"software node, then a hardware one",
         {{"/dev/dri/renderD128", "vgem"}, {"/dev/dri/renderD129", "nouveau"}},
         {"renderD128", "renderD129"},
         std::nullopt,
         kDefaults},
        {"unknown driver that opens",
         {{"/dev/dri/renderD128", ""}},
         {"renderD128"},
         std::nullopt,
         kDefaults},
        {"NVIDIA's own node", {{"/dev/nvidia0", "nvidia"}}, {"nvidia0"}, std::nullopt, kDefaults},
        {"no GPU, user's renderer", {}, {}, "gl", kCpuUserRenderer},
        {"no GPU, user's renderer empty", {}, {}, "", kCpuUserRenderer},
        {"no GPU, user asks for cairo", {}, {}, "cairo", kCpuUserRenderer},
        {"GPU, user's renderer",
         {{"/dev/dri/renderD128", "i915"}},
         {"renderD128"},
         "cairo",
         kDefaults},
    };
    for (const auto& c : cases) {
        const GraphicsProbe probe{
            .devices = c.devices,
            .opens =
                [&](const fs::path& node) {
                    // Software drivers have to be ruled out by name before their node is opened.
                    // The table lists such nodes as openable, so a choice made by opening alone
                    // would wrongly find a GPU. The check is a non-fatal one, since gtest's fatal
                    // checks cannot be used in a function that returns a value.
                    for (const GpuDevice& device : c.devices) {
                        EXPECT_FALSE(device.node == node &&
                                     (device.driver == "vgem" || device.driver == "vkms"))
                            << c.name << ": a software driver's node was opened";
                    }
                    return c.openable.contains(node.filename());
                },
            .user_renderer = c.user_renderer};
        EXPECT_EQ(choose_graphics(probe), c.expected) << c.name;
    }
}

// The switch for GDK changes between minor versions 15 and 16: GDK_DEBUG=gl-disable up to 15,
// GDK_DISABLE=gl from 16 on. With the user's own renderer neither is set, as that renderer may
// need GL.
TEST(GlFreeEnvironment, OnlyOnTheCpuPathsAndGdksSwitchOnlyUnderTheProgramsOwnRenderer) {
    const EnvironmentSetting dmabuf{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"};
    const struct {
        const char* name;
        GraphicsChoice choice;
        unsigned gtk_minor;
        std::vector<EnvironmentSetting> expected;
    } cases[] = {
        {"GPU paths", {}, 8, {}},
        {"CPU paths, GTK 4.8",
         {.engine_on_cpu = true, .toolkit_renderer = "cairo"},
         8,
         {dmabuf, {"GDK_DEBUG", "gl-disable"}}},
        {"CPU paths, GTK 4.15",
         {.engine_on_cpu = true, .toolkit_renderer = "cairo"},
         15,
         {dmabuf, {"GDK_DEBUG", "gl-disable"}}},
        {"CPU paths, GTK 4.16",
         {.engine_on_cpu = true, .toolkit_renderer = "cairo"},
         16,
         {dmabuf, {"GDK_DISABLE", "gl"}}},
        {"CPU paths, GTK 4.18",
         {.engine_on_cpu = true, .toolkit_renderer = "cairo"},
         18,
         {dmabuf, {"GDK_DISABLE", "gl"}}},
        // The user's renderer is theirs to choose (std::nullopt: GSK_RENDERER set by them).
        {"CPU paths, user's renderer",
         {.engine_on_cpu = true, .toolkit_renderer = std::nullopt},
         8,
         {dmabuf}},
    };
    for (const auto& c : cases) {
        // Vectors compare in order, so the WebKit setting has to come before GDK's.
        EXPECT_EQ(gl_free_environment(c.choice, c.gtk_minor), c.expected) << c.name;
    }
}

TEST(ChooseGraphics, OpensNoNodeAfterTheFirstHardwareOneThatOpens) {
    // The second GPU of a laptop sleeps until something opens it.
    std::vector<fs::path> opened;
    const GraphicsProbe probe{
        .devices = {{"/dev/dri/renderD128", "vgem"},
                    {"/dev/dri/renderD129", "i915"},
                    {"/dev/dri/renderD130", "i915"},
                    {"/dev/dri/renderD131", "amdgpu"}},
        .opens =
            [&](const fs::path& node) {
                // Noted before the answer is given, so attempts that fail are recorded as well.
                opened.push_back(node);
                return node != "/dev/dri/renderD129";
            },
        .user_renderer = std::nullopt,
    };
    // This call fills the list checked next, so it has to come first. renderD128 is skipped for
    // its driver, renderD129 is tried and fails, renderD130 opens, and renderD131 is never
    // touched.
    EXPECT_TRUE(hardware_gpu_present(probe));
    EXPECT_EQ(opened, (std::vector<fs::path>{"/dev/dri/renderD129", "/dev/dri/renderD130"}));
}

// Builds a device tree of plain files for each test and puts GSK_RENDERER back afterwards, since
// the environment is shared by the whole test process.
class SystemProbe : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        m_root = fs::temp_directory_path() / ("tansy-graphics-" + std::to_string(::getpid()));
        fs::create_directories(m_root / "dev/dri");
        fs::create_directories(m_root / "sys/devices/vgem");
        fs::create_directories(m_root / "sys/bus/amdgpu");
        // As the kernel shows them: each node's device links to the driver bound to it.
        for (const auto& [node, driver] :
             {std::pair{"renderD129", "amdgpu"}, std::pair{"renderD128", "vgem"}}) {
            // The temporary stream is closed at the end of the statement, so the file is complete
            // before the probe looks at it.
            std::ofstream(m_root / "dev/dri" / node).put('x');
            fs::create_directories(m_root / "sys/class/drm" / node / "device");
            // The last part of the link's target is the driver's name that the probe is expected
            // to report.
            fs::create_directory_symlink(m_root / "sys/bus" / driver,
                                         m_root / "sys/class/drm" / node / "device/driver");
        }
        std::ofstream(m_root / "dev/dri/renderD130").put('x');  // no driver bound
        // Only nvidia0 and nvidia1 are to be found. The others look similar but lack the render
        // node's name or the number at the end.
        for (const char* other : {"dri/card0", "dri/renderDx", "nvidia0", "nvidiactl", "nvidia1"}) {
            std::ofstream(m_root / "dev" / other).put('x');
        }
        // Left empty when the variable is not set, so that TearDown removes it again instead of
        // setting it to an empty string, which would count as the user's choice.
        if (const char* value = std::getenv("GSK_RENDERER")) m_saved_renderer = value;
    }
    void TearDown() override {
        if (m_saved_renderer) {
            ::setenv("GSK_RENDERER", m_saved_renderer->c_str(), 1);
        } else {
            ::unsetenv("GSK_RENDERER");
        }
        fs::remove_all(m_root);
    }

    fs::path m_root;
    std::optional<std::string> m_saved_renderer;
};

TEST_F(SystemProbe, FindsRenderNodesTheirDriversAndNvidiasNodes) {
    ::unsetenv("GSK_RENDERER");
    const GraphicsProbe probe = system_graphics_probe(m_root / "dev", m_root / "sys/class/drm");
    const fs::path dev = m_root / "dev";
    // Three render nodes and two of NVIDIA's. It is fatal because the loop below indexes the list.
    ASSERT_EQ(probe.devices.size(), 5u);
    // The order is part of what is checked: render nodes by name, then NVIDIA's. The fixture
    // creates renderD129 before renderD128, and a folder's listing has no set order of its own.
    const std::vector<std::pair<fs::path, std::string>> expected = {
        {dev / "dri/renderD128", "vgem"},
        {dev / "dri/renderD129", "amdgpu"},
        {dev / "dri/renderD130", ""},
        {dev / "nvidia0", "nvidia"},
        {dev / "nvidia1", "nvidia"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(probe.devices[i].node, expected[i].first);
        EXPECT_EQ(probe.devices[i].driver, expected[i].second) << expected[i].first;
    }
    // A plain file is enough to be opened; renderD200 does not exist and so has to fail.
    EXPECT_TRUE(probe.opens(dev / "dri/renderD129"));
    EXPECT_FALSE(probe.opens(dev / "dri/renderD200"));
    EXPECT_FALSE(probe.user_renderer);
    // vgem on renderD128 is passed over, and amdgpu on renderD129 opens, which gives the defaults.
    EXPECT_EQ(choose_graphics(probe), kDefaults);

    ::setenv("GSK_RENDERER", "ngl", 1);
    // A new probe is needed, as the one above holds the value from when it was made.
    EXPECT_EQ(system_graphics_probe(m_root / "dev", m_root / "sys/class/drm").user_renderer, "ngl");
    // Missing folders mean a machine without devices, not an error.
    const GraphicsProbe none = system_graphics_probe(m_root / "missing", m_root / "missing");
    EXPECT_TRUE(none.devices.empty());
}

}  // namespace
}  // namespace tansy
