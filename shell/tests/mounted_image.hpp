// A file system of the kind a USB stick or a memory card carries, made in an image file and
// mounted over a folder for one test: exFAT through FUSE (exfat-fuse, as many desktops mount it),
// or FAT through the kernel where the kernel has it. Mounting needs root and a free loop device;
// without them the image is not mounted and why_not() says why.
#pragma once

#include <sys/mount.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace tansy::test {

class MountedImage {
  public:
    enum class Kind { exfat_fuse, vfat };

    MountedImage(Kind kind, const std::filesystem::path& at) : m_at(at) {
        namespace fs = std::filesystem;
        fs::create_directories(at);
        m_image = fs::temp_directory_path() /
                  ("tansy-image-" + std::to_string(std::random_device{}()) + ".img");
        if (kind == Kind::vfat && !kernel_has("vfat")) {
            m_why_not = "the kernel has no vfat";
            return;
        }
        const std::string make = kind == Kind::vfat ? "mkfs.vfat" : "mkfs.exfat";
        if (!run("truncate -s 64M " + m_image.string()) ||
            !run(make + " " + m_image.string() + " >/dev/null 2>&1")) {
            m_why_not = make + " failed (is " + (kind == Kind::vfat ? "dosfstools" : "exfatprogs") +
                        " installed?)";
            return;
        }
        if (kind == Kind::vfat) {
            m_mounted = run("mount -t vfat -o loop " + m_image.string() + " " + at.string() +
                            " >/dev/null 2>&1");
            if (!m_mounted) m_why_not = "mount -t vfat failed (root is needed)";
            return;
        }
        // Run as root, exfat-fuse asks for a block device.
        m_loop = output("losetup -f --show " + m_image.string() + " 2>/dev/null");
        if (m_loop.empty()) {
            m_why_not = "no loop device for the image (root is needed)";
            return;
        }
        m_mounted = run("mount.exfat-fuse " + m_loop + " " + at.string() + " >/dev/null 2>&1");
        if (!m_mounted) m_why_not = "mount.exfat-fuse failed (is exfat-fuse installed?)";
    }
    ~MountedImage() {
        if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
        if (!m_loop.empty()) run("losetup -d " + m_loop + " 2>/dev/null");
        std::error_code ignored;
        std::filesystem::remove(m_image, ignored);
    }
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& why_not() const { return m_why_not; }

  private:
    static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }
    static std::string output(const std::string& command) {
        std::string text;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
            ::pclose(pipe);
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }
    static bool kernel_has(const std::string& file_system) {
        std::ifstream known("/proc/filesystems");
        for (std::string line; std::getline(known, line);) {
            if (line.ends_with("\t" + file_system)) return true;
        }
        return false;
    }

    std::filesystem::path m_at;
    std::filesystem::path m_image;
    std::string m_loop;
    bool m_mounted = false;
    std::string m_why_not;
};

}  // namespace tansy::test
