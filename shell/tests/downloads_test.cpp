#include "downloads.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <vector>

namespace tansy {
namespace {

TEST(SafeDownloadName, KeepsOneHarmlessFileName) {
    const std::string long_stem(300, 'k');
    const std::string korean(100, 'x');
    const struct {
        std::string_view suggested;
        std::string expected;
    } cases[] = {
        {"Key.sav", "Key.sav"},
        {"KEY.SAV", "KEY.SAV"},
        {"user.dat", "user.dat"},
        {"세이브.sav", "세이브.sav"},
        {"../x.sav", "x.sav"},
        {"../../../../etc/passwd", "passwd"},
        {"a/b.dat", "b.dat"},
        {"C:\\Users\\x\\Key.sav", "Key.sav"},
        {"dir/", "download"},
        {".hidden.sav", "hidden.sav"},
        {"...sav", "sav"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {"  spaced .sav  ", "spaced .sav"},
        {"Key\n.sav", "Key.sav"},
        {"Key\r\x01\x1f\x7f.sav", "Key.sav"},
        {"Key\xC2\x85.sav", "Key.sav"},    // C1 control (NEL)
        {"Key\xFF.sav", "Key\uFFFD.sav"},  // invalid UTF-8
        {"\x1b[31mred.sav", "[31mred.sav"},
        {std::string_view("nul\0.sav", 8), "nul.sav"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_download_name(c.suggested), c.expected)
            << testing::PrintToString(c.suggested);
    }

    // A long name is cut, its extension kept, never inside a character.
    const std::string cut = safe_download_name(long_stem + ".sav");
    EXPECT_EQ(cut.size(), kMaxDownloadNameBytes);
    EXPECT_TRUE(cut.ends_with("k.sav"));
    std::string hangul;
    for (int i = 0; i < 150; ++i) hangul += "세";  // 3 bytes each
    const std::string cut_hangul = safe_download_name(hangul + ".dat");
    EXPECT_LE(cut_hangul.size(), kMaxDownloadNameBytes);
    EXPECT_TRUE(cut_hangul.ends_with("세.dat"));
    EXPECT_EQ((cut_hangul.size() - 4) % 3, 0u);
}

TEST(NumberedName, NumbersBeforeTheExtension) {
    EXPECT_EQ(numbered_name("Key.sav", 1), "Key (1).sav");
    EXPECT_EQ(numbered_name("user.dat", 12), "user (12).dat");
    EXPECT_EQ(numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(numbered_name("download", 3), "download (3)");
}

class ReserveDownload : public testing::Test {
  protected:
    void SetUp() override {
        // A folder of its own that did not exist before, on either system.
        root = std::filesystem::temp_directory_path() /
               ("tansy-dl-" + std::to_string(std::random_device{}()));
        ASSERT_TRUE(std::filesystem::create_directory(root)) << root;
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    static std::string content(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::filesystem::path root;
};

// The reserved path in one folder, or empty.
std::filesystem::path reserve_in(const std::filesystem::path& folder, std::string_view name) {
    return reserve_download(std::span(&folder, 1), name).path;
}

TEST_F(ReserveDownload, TakesTheNextFreeNameAndNeverReplacesAFile) {
    const std::filesystem::path folder = root / "Downloads";  // made on first use
    std::ofstream(root / "placeholder");
    const auto first = reserve_in(folder, "Key.sav");
    ASSERT_EQ(first, folder / "Key.sav");
    std::ofstream(first) << "first save";

    EXPECT_EQ(reserve_in(folder, "Key.sav"), folder / "Key (1).sav");
    EXPECT_EQ(reserve_in(folder, "../Key.sav"), folder / "Key (2).sav");
    EXPECT_EQ(reserve_in(folder, "user.dat"), folder / "user.dat");
    EXPECT_EQ(content(folder / "Key.sav"), "first save");

    // A name taken by a folder is skipped as well.
    std::filesystem::create_directory(folder / "data.bin");
    EXPECT_EQ(reserve_in(folder, "data.bin"), folder / "data (1).bin");
}

TEST_F(ReserveDownload, AMissingFolderIsMadeWithItsParentsAndOnlyOneThatCannotBeMadeIsPassedOver) {
    std::ofstream(root / "file") << "x";
    const std::filesystem::path nested = root / "a" / "b" / "Downloads";
    const std::filesystem::path fallback = root / "home";
    std::filesystem::create_directory(fallback);

    const std::vector<std::filesystem::path> missing = {nested, fallback};
    EXPECT_EQ(reserve_download(missing, "Key.sav").path, nested / "Key.sav");

    const std::vector<std::filesystem::path> blocked = {root / "file" / "sub", fallback};
    const Reservation passed_over = reserve_download(blocked, "Key.sav");
    EXPECT_EQ(passed_over.path, fallback / "Key.sav");
    ASSERT_EQ(passed_over.failures.size(), 1u);
    EXPECT_EQ(passed_over.failures[0].folder, root / "file" / "sub");
    EXPECT_EQ(passed_over.failures[0].error, std::errc::not_a_directory);

    const std::vector<std::filesystem::path> neither = {root / "file" / "sub", root / "file"};
    const Reservation none = reserve_download(neither, "Key.sav");
    EXPECT_TRUE(none.path.empty());
    EXPECT_EQ(none.failures.size(), 2u);
}

TEST(SaveReport, TellsWhichFilesFailedWhereWhyAndWhatToDoOnceForTheWholeSave) {
    SaveReport report;
    report.add("Key.sav");
    report.add("user.dat");
    EXPECT_EQ(report.message(), "");
    report.saved("Key.sav");
    EXPECT_FALSE(report.has_failures());
    report.failed("user.dat", {{"/d", std::make_error_code(std::errc::no_space_on_device)}});
    EXPECT_EQ(report.message(),
              "Could not save user.dat in /d: No space left on device. Free some space there, "
              "then save again. Key.sav was saved.");

    SaveReport both;
    both.add("Key.sav");
    both.add("user.dat");
    for (const char* name : {"Key.sav", "user.dat"}) {
        both.failed(name, {{"/ro", std::make_error_code(std::errc::read_only_file_system)}});
    }
    EXPECT_EQ(both.message(),
              "Could not save Key.sav and user.dat in /ro: Read-only file system. Make the folder "
              "writable (or choose another download folder in your desktop's settings), then save "
              "again.");

    SaveReport nowhere;
    nowhere.add("Key.sav");
    nowhere.failed("Key.sav", {{"/x/Downloads", std::make_error_code(std::errc::not_a_directory)},
                               {"/home", std::make_error_code(std::errc::permission_denied)}});
    EXPECT_EQ(nowhere.message(),
              "Could not save Key.sav: neither folder can be written (in /x/Downloads: Not a "
              "directory and in /home: Permission denied). Make the folder writable (or choose "
              "another download folder in your desktop's settings), then save again.");
}

}  // namespace
}  // namespace tansy
