// Whether the window and the page are drawn through the GPU paths of the toolkit and the web
// engine (their own defaults) or on the CPU, decided once before the toolkit starts.
//
// Without a GPU, the toolkit's and the engine's GPU paths run on a GL driver that emulates one
// on the CPU, and start-up spends much of its time compiling that driver's shaders; their CPU
// paths draw the same pixels sooner and with less memory. With a GPU, their defaults stay.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tansy {

// A device through which a GL driver renders on a GPU.
struct GpuDevice {
    std::filesystem::path node;  // e.g. /dev/dri/renderD128
    std::string driver;          // the kernel driver behind it, e.g. "amdgpu"; "" when unknown
};

struct GraphicsProbe {
    std::vector<GpuDevice> devices;  // in the order they are tried
    // Whether this process can open the node, as a GL driver must to render through it.
    std::function<bool(const std::filesystem::path&)> opens;
    std::optional<std::string> user_renderer;  // the user's own GSK_RENDERER, when set
};

struct GraphicsChoice {
    bool engine_on_cpu = false;  // the web engine never uses hardware acceleration
    // The toolkit's renderer (GSK_RENDERER's value); none leaves the toolkit's own choice.
    std::optional<std::string> toolkit_renderer;

    bool operator==(const GraphicsChoice&) const = default;
};

// True when a device of a hardware driver opens. Software drivers' devices are passed over
// unopened, and the devices after the first that opens are not opened at all: opening a GPU's
// node wakes it from power saving.
bool hardware_gpu_present(const GraphicsProbe& probe);

// The toolkit's and the engine's defaults with a GPU; their CPU paths without one, except that
// the user's own GSK_RENDERER always decides the toolkit's renderer.
GraphicsChoice choose_graphics(const GraphicsProbe& probe);

// A variable of the environment, as the toolkit or the engine reads it.
struct EnvironmentSetting {
    std::string name;
    std::string value;

    bool operator==(const EnvironmentSetting&) const = default;
};

// On the CPU paths, the toolkit's and the engine's own switches that keep GL from starting at
// all, for the program and for the engine's processes, which inherit them: GDK starts GL when it
// opens the display, to choose the visual of its windows, in the program and again in the
// engine's web process, which runs GDK too; the engine sets up its DMA-BUF buffers through GL in
// both. Without a GPU that GL is the driver's emulation on the CPU, and starting it took most of
// the time from the window shown to the page painted, for nothing ever drawn through it.
// GDK's switch only when the toolkit's renderer is the program's choice (a user's own may be
// GL); nothing on the GPU paths. `gtk_minor`: the running GTK 4's minor version, since GTK 4.16
// names its switch otherwise.
std::vector<EnvironmentSetting> gl_free_environment(const GraphicsChoice& choice,
                                                    unsigned gtk_minor);

// This machine's render nodes (`dev_dri`, their drivers from `sys_drm`), then NVIDIA's own
// device nodes (`dev`), with the open test and the user's GSK_RENDERER. Reads names and links
// only; opens nothing.
GraphicsProbe system_graphics_probe(const std::filesystem::path& dev = "/dev",
                                    const std::filesystem::path& sys_drm = "/sys/class/drm");

}  // namespace tansy
