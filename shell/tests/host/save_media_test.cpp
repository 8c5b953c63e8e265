// Saves into a download folder on the file systems of USB sticks, memory cards and shared data
// partitions: exFAT as many desktops mount it (through FUSE), and FAT where the kernel has it.
#include "../mounted_image.hpp"
#include "page_fixture.hpp"

#include <gtest/gtest.h>

namespace tansy::test {
namespace {

namespace fs = std::filesystem;

class SaveToRemovableMedia : public PageTest,
                             public testing::WithParamInterface<MountedImage::Kind> {};

// Both files land whole under their names, a second save numbers them as anywhere else, and
// nothing else is left in the folder.
TEST_P(SaveToRemovableMedia, BothFilesLandAndASecondSaveNumbersThem) {
    const MountedImage image(GetParam(), env.downloads());
    if (!image.mounted()) GTEST_SKIP() << image.why_not();
    Driver driver(env);
    const XWindow window = open(driver);
    choose_through_the_file_input(driver, window, {saves() / "Key.sav", saves() / "user.dat"});
    for (const char* suffix : {"", " (1)"}) {
        click(driver, window, "#saveBtn");
        const std::string key = std::string("Key") + suffix + ".sav";
        const std::string dat = std::string("user") + suffix + ".dat";
        EXPECT_TRUE(eventually([&] {
            return read_file(env.downloads() / key).size() == key_sav.size() &&
                   read_file(env.downloads() / dat).size() == user_dat.size();
        })) << testing::PrintToString(names_in(env.downloads()))
            << driver.send("notices").value;
    }
    const nlohmann::json notices = driver.send("notices").value;
    EXPECT_EQ(notices["text"].get<std::string>().find("Could not"), std::string::npos) << notices;
    EXPECT_EQ(names_in(env.downloads()),
              (std::set<std::string>{"Key.sav", "user.dat", "Key (1).sav", "user (1).dat"}));
    x.close(window);
    EXPECT_EQ(driver.process().wait(60s), 0) << driver.process().stderr_text();
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SaveToRemovableMedia,
                         testing::Values(MountedImage::Kind::exfat_fuse, MountedImage::Kind::vfat),
                         [](const auto& info) {
                             return info.param == MountedImage::Kind::vfat ? "Fat" : "ExfatFuse";
                         });

}  // namespace
}  // namespace tansy::test
