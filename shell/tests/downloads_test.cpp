#include "downloads.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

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

TEST_F(ReserveDownload, TakesTheNextFreeNameAndNeverReplacesAFile) {
    const std::filesystem::path folder = root / "Downloads";  // made on first use
    std::ofstream(root / "placeholder");
    const auto first = reserve_download(folder, "Key.sav");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, folder / "Key.sav");
    std::ofstream(*first) << "first save";

    EXPECT_EQ(reserve_download(folder, "Key.sav"), folder / "Key (1).sav");
    EXPECT_EQ(reserve_download(folder, "../Key.sav"), folder / "Key (2).sav");
    EXPECT_EQ(reserve_download(folder, "user.dat"), folder / "user.dat");
    EXPECT_EQ(content(folder / "Key.sav"), "first save");

    // A name taken by a folder is skipped as well.
    std::filesystem::create_directory(folder / "data.bin");
    EXPECT_EQ(reserve_download(folder, "data.bin"), folder / "data (1).bin");
}

TEST_F(ReserveDownload, NothingWhenTheFolderCannotBeUsed) {
    std::ofstream(root / "file") << "x";
    EXPECT_EQ(reserve_download(root / "file", "Key.sav"), std::nullopt);
    EXPECT_EQ(reserve_download(root / "file" / "sub", "Key.sav"), std::nullopt);
}

}  // namespace
}  // namespace tansy
