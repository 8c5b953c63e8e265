#include "graphics.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace tansy {
namespace {

namespace fs = std::filesystem;

// Kernel drivers that give a render node without a GPU behind it: buffer sharing only (vgem) or
// a virtual display (vkms).
constexpr std::array<std::string_view, 2> kSoftwareDrivers = {"vgem", "vkms"};

bool opens_for_rendering(const fs::path& node) {
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Names in `folder` that start with `prefix` followed by digits only, in name order.
std::vector<std::string> numbered_entries(const fs::path& folder, std::string_view prefix) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        const std::string_view number =
            std::string_view(name).substr(std::min(prefix.size(), name.size()));
        if (name.starts_with(prefix) && !number.empty() &&
            std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; })) {
            names.push_back(std::move(name));
        }
    }
    std::ranges::sort(names);
    return names;
}

}  // namespace

bool hardware_gpu_present(const GraphicsProbe& probe) {
    return std::ranges::any_of(probe.devices, [&](const GpuDevice& device) {
        return std::ranges::find(kSoftwareDrivers, device.driver) == kSoftwareDrivers.end() &&
               probe.opens(device.node);
    });
}

GraphicsChoice choose_graphics(const GraphicsProbe& probe) {
    if (hardware_gpu_present(probe)) return {};
    GraphicsChoice choice;
    choice.engine_on_cpu = true;
    if (!probe.user_renderer) choice.toolkit_renderer = "cairo";
    return choice;
}

std::vector<EnvironmentSetting> gl_free_environment(const GraphicsChoice& choice,
                                                    unsigned gtk_minor) {
    if (!choice.engine_on_cpu) return {};
    std::vector<EnvironmentSetting> settings{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
    if (choice.toolkit_renderer == "cairo") {
        settings.push_back(gtk_minor >= 16 ? EnvironmentSetting{"GDK_DISABLE", "gl"}
                                           : EnvironmentSetting{"GDK_DEBUG", "gl-disable"});
    }
    return settings;
}

GraphicsProbe system_graphics_probe(const fs::path& dev, const fs::path& sys_drm) {
    GraphicsProbe probe;
    probe.opens = &opens_for_rendering;
    // A GL driver renders on a GPU through its DRM render node, with the one exception of
    // NVIDIA's own driver, which has nodes of its own.
    for (const std::string& name : numbered_entries(dev / "dri", "renderD")) {
        std::error_code error;
        const fs::path driver = fs::read_symlink(sys_drm / name / "device/driver", error);
        probe.devices.push_back({dev / "dri" / name, error ? "" : driver.filename().string()});
    }
    for (const std::string& name : numbered_entries(dev, "nvidia")) {
        probe.devices.push_back({dev / name, "nvidia"});
    }
    if (const char* renderer = std::getenv("GSK_RENDERER")) probe.user_renderer = renderer;
    return probe;
}

}  // namespace tansy
