// The Windows host's names and partial files on their own, under Wine: the name a suggested name
// lands under, the reservation that never replaces a file, and a publish whose rename fails.
#include "partial_file.hpp"
#include "download_places.hpp"
#include "downloads_folder.hpp"
#include "environment_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace tansy::win32::testing {
namespace {

// The page's suggested name takes the rules of every system and then Windows' own: a colon would
// open a stream of another file, a device's name would open the device.
TEST(DownloadName, TakesTheRulesOfEverySystemAndThoseOfWindows) {
    const struct {
        std::string_view suggested;
        std::string expected;
    } cases[] = {
        {"Key.sav", "Key.sav"},
        {"Key:1.sav", "Key_1.sav"},
        {"..\\..\\Key.sav:hidden", "Key.sav_hidden"},
        {"CON.tar.gz", "_CON.tar.gz"},
        {"user.dat. ", "user.dat"},
        {"Key\u3164\u3164.sav", "Key.sav"},
        {"e\u0301.sav", "\u00E9.sav"},  // composed
        {"*?", "__"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(download_name(c.suggested), c.expected) << c.suggested;
    }
}

// A hidden name already in the folder is someone else's file: the reservation takes the next
// free one and leaves that file as it was.
TEST(PartialFile, TheReservationNeverReplacesAFile) {
    const DownloadsFolder folder;
    folder.put(L".Key.sav.part", "someone else's");
    auto reserved = PartialFile::reserve(folder.path(), "Key.sav");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PartialFile>>(reserved));
    const auto& file = std::get<std::unique_ptr<PartialFile>>(reserved);
    EXPECT_EQ(file->path().filename().wstring(), L".Key (1).sav.part");
    EXPECT_EQ(folder.files().at(".Key.sav.part"), "someone else's");
    EXPECT_EQ(file->abandon(), std::filesystem::path());
    expect_files(folder, {{".Key.sav.part", "someone else's"}});
}

// A rename the system refuses (here another program holds the finished file open and does not
// share its removal) is a failure with the system's own error, and the file stays partial.
TEST(PartialFile, ARefusedRenameIsToldWithTheSystemsError) {
    const DownloadsFolder folder;
    auto reserved = PartialFile::reserve(folder.path(), "Key.sav");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PartialFile>>(reserved));
    const auto& file = std::get<std::unique_ptr<PartialFile>>(reserved);
    folder.put(file->path().filename().wstring(), "whole");
    const HANDLE held =
        CreateFileW(file->path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::variant<std::filesystem::path, DWORD> published = file->publish();
    CloseHandle(held);
    ASSERT_TRUE(std::holds_alternative<DWORD>(published))
        << std::get<std::filesystem::path>(published).string();
    EXPECT_EQ(std::get<DWORD>(published), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    expect_files(folder, {{".Key.sav.part", "whole"}});
    EXPECT_EQ(file->abandon(), std::filesystem::path());
    expect_files(folder, {});
}

}  // namespace
}  // namespace tansy::win32::testing
