// What becomes of each kind of thing dropped on the window before the engine is given its path:
// only a regular file that opens for reading goes on, nothing waits on a FIFO or reads a device,
// and the bar's words name each of the rest with the reason.
#include "dropped_file.hpp"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace tansy::gtk {
namespace {

namespace fs = std::filesystem;

class Folder {
  public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "tansy-drops-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        m_path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        fs::permissions(m_path / "locked.sav", fs::perms::owner_all, ignored);
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

// Runs `look` on a thread of its own that cannot read past a file's permissions, as a user's
// program cannot, even when the tests run as root; the powers are the thread's own.
std::optional<SkippedDrop> without_file_override(
    const std::function<std::optional<SkippedDrop>()>& look) {
    std::optional<SkippedDrop> result;
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
        if (syscall(SYS_capget, &header, data) == 0) {
            for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
                data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
            }
            syscall(SYS_capset, &header, data);
        }
        result = look();
    }).join();
    return result;
}

TEST(DroppedFiles, OnlyReadableRegularFilesGoOnAndTheRestAreToldWithTheReason) {
    const Folder folder;
    const fs::path& at = folder.path();
    std::ofstream(at / "Key.sav") << "save";
    fs::create_symlink(at / "Key.sav", at / "link.sav");
    fs::create_directory(at / "saves.sav");
    ASSERT_EQ(mkfifo((at / "x.sav").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", at / "zero.sav");
    std::ofstream(at / "locked.sav") << "secret";
    fs::permissions(at / "locked.sav", fs::perms::none);
    fs::create_symlink(at / "gone.sav", at / "dangling.sav");

    const struct {
        const char* name;
        std::optional<SkippedDrop::Why> why;
        const char* told;
    } cases[] = {
        {"Key.sav", std::nullopt, ""},
        {"link.sav", std::nullopt, ""},
        {"saves.sav", SkippedDrop::Why::folder,
         "saves.sav was not opened: it is a folder. Drop the files themselves."},
        {"x.sav", SkippedDrop::Why::pipe,
         "x.sav was not opened: it is a pipe or a socket, not a file."},
        {"zero.sav", SkippedDrop::Why::device,
         "zero.sav was not opened: it is a device, not a file."},
        {"locked.sav", SkippedDrop::Why::unreadable,
         "locked.sav could not be read: Permission denied."},
        {"dangling.sav", SkippedDrop::Why::unreadable,
         "dangling.sav could not be read: No such file or directory."},
    };
    for (const auto& c : cases) {
        // A look that waits on what it is given never comes back: that is a failure, not a hang.
        auto looked = std::async(std::launch::async, [&] {
            return without_file_override([&] { return check_dropped_file(at / c.name, c.name); });
        });
        ASSERT_EQ(looked.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
        const std::optional<SkippedDrop> skipped = looked.get();
        ASSERT_EQ(skipped.has_value(), c.why.has_value()) << c.name;
        if (!skipped) continue;
        EXPECT_EQ(skipped->why, *c.why) << c.name;
        EXPECT_EQ(skipped->name, c.name);
        EXPECT_EQ(skipped_drops_message(std::span(&*skipped, 1)), c.told);
    }
}

TEST(DroppedFiles, EveryFileLeftOutIsToldInTheOrderDropped) {
    const SkippedDrop skipped[] = {
        {"remote.sav", SkippedDrop::Why::not_local, {}},
        {"socket.sav", SkippedDrop::Why::not_a_file, {}},
        {"x.sav", SkippedDrop::Why::pipe, {}},
    };
    EXPECT_EQ(skipped_drops_message(skipped),
              "remote.sav was not opened: it is not on this computer. Copy it here first. "
              "socket.sav was not opened: it is not a file. x.sav was not opened: it is a pipe or "
              "a socket, not a file.");
    EXPECT_EQ(skipped_drops_message({}), "");
}

}  // namespace
}  // namespace tansy::gtk
