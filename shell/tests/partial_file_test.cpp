#include "partial_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

namespace tansy::gtk {
namespace {

namespace fs = std::filesystem;

std::string content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

class PartialFileTest : public testing::TestWithParam<PartialForm> {
  protected:
    void SetUp() override {
        root =
            fs::temp_directory_path() / ("tansy-partial-" + std::to_string(std::random_device{}()));
        ASSERT_TRUE(fs::create_directory(root)) << root;
        folder = root / "Downloads";
    }
    void TearDown() override { fs::remove_all(root); }

    std::unique_ptr<PartialFile> start(std::string_view name, std::uint64_t size) {
        PartialStart started = PartialFile::start(std::span(&folder, 1), name, size, GetParam());
        EXPECT_TRUE(started.file) << (started.failures.empty()
                                          ? std::string()
                                          : started.failures.front().error.message());
        return std::move(started.file);
    }

    // What an observer of the folder sees while the file is written: nothing under a final name.
    std::set<std::string> expected_while_writing(const PartialFile& file) const {
        if (file.partial_name().empty()) return {};
        return {file.partial_name()};
    }

    fs::path root;
    fs::path folder;
};

// Until every byte is written and flushed, the final name does not exist; then it holds exactly
// the bytes, and nothing else is left in the folder.
TEST_P(PartialFileTest, TheFinalNameAppearsOnlyWhenTheFileIsWhole) {
    const auto file = start("Key.sav", 9);
    ASSERT_TRUE(file);
    if (GetParam() == PartialForm::hidden_name) {
        EXPECT_EQ(file->partial_name(), ".Key.sav.part");
    }
    EXPECT_EQ(names_in(folder), expected_while_writing(*file));
    EXPECT_FALSE(file->write_at(bytes_of("ghi"), 6));  // in any order
    EXPECT_FALSE(file->write_at(bytes_of("abc"), 0));
    EXPECT_EQ(names_in(folder), expected_while_writing(*file));
    EXPECT_FALSE(file->write_at(bytes_of("def"), 3));
    const auto landed = file->publish();
    ASSERT_TRUE(std::holds_alternative<fs::path>(landed));
    EXPECT_EQ(std::get<fs::path>(landed), folder / "Key.sav");
    EXPECT_EQ(content(folder / "Key.sav"), "abcdefghi");
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"Key.sav"}));
    // Nothing more goes into a published file.
    EXPECT_TRUE(file->write_at(bytes_of("x"), 0));
}

TEST_P(PartialFileTest, NeverReplacesAFileNotEvenOneThatTookTheNameMeanwhile) {
    fs::create_directories(folder);
    std::ofstream(folder / "Key.sav") << "older save";
    const auto file = start("Key.sav", 3);
    ASSERT_TRUE(file);
    std::ofstream(folder / "Key (1).sav") << "came meanwhile";
    EXPECT_FALSE(file->write_at(bytes_of("new"), 0));
    EXPECT_EQ(std::get<fs::path>(file->publish()), folder / "Key (2).sav");
    EXPECT_EQ(content(folder / "Key.sav"), "older save");
    EXPECT_EQ(content(folder / "Key (1).sav"), "came meanwhile");
    EXPECT_EQ(content(folder / "Key (2).sav"), "new");
}

TEST_P(PartialFileTest, AnAbandonedFileLeavesNothingBehind) {
    {
        const auto file = start("Key.sav", 4);
        ASSERT_TRUE(file);
        EXPECT_FALSE(file->write_at(bytes_of("half"), 0));
        EXPECT_EQ(file->abandon(), fs::path());
        EXPECT_TRUE(file->write_at(bytes_of("more"), 0));
        EXPECT_TRUE(std::holds_alternative<std::error_code>(file->publish()));
    }
    {
        const auto dropped = start("user.dat", 4);  // dropped without a word
        ASSERT_TRUE(dropped);
    }
    EXPECT_EQ(names_in(folder), std::set<std::string>{});
}

// A long name fits the folder's name limit with the partial file's additions.
TEST_P(PartialFileTest, ALongNameFitsWhilePartialAndOnceWhole) {
    const std::string name = std::string(250, 'k') + ".sav";
    const auto file = start(name, 1);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->write_at(bytes_of("k"), 0));
    const auto landed = file->publish();
    ASSERT_TRUE(std::holds_alternative<fs::path>(landed))
        << std::get<std::error_code>(landed).message();
    EXPECT_EQ(std::get<fs::path>(landed).filename().string().size(), 254u);
}

INSTANTIATE_TEST_SUITE_P(Forms, PartialFileTest,
                         testing::Values(PartialForm::nameless_where_possible,
                                         PartialForm::hidden_name),
                         [](const auto& info) {
                             return info.param == PartialForm::hidden_name ? "HiddenName"
                                                                           : "Nameless";
                         });

class HiddenPartialFile : public PartialFileTest {};

// Anything that can write to the download folder can swap the partial file's name for a symbolic
// link meanwhile; the bytes still go into the file that was made, and neither the link nor what
// it points to is written or removed.
TEST_F(HiddenPartialFile, ANameSwappedForALinkMeanwhileNeitherRedirectsNorRemovesAnything) {
    for (const bool publish : {true, false}) {
        SCOPED_TRACE(publish ? "published" : "abandoned");
        fs::remove_all(folder);
        PartialStart started =
            PartialFile::start(std::span(&folder, 1), "Key.sav", 3, PartialForm::hidden_name);
        ASSERT_TRUE(started.file);
        const fs::path outside = root / "precious";
        std::ofstream(outside) << "precious";
        fs::rename(folder / ".Key.sav.part", root / "moved-away");
        fs::create_symlink(outside, folder / ".Key.sav.part");

        EXPECT_FALSE(started.file->write_at(bytes_of("new"), 0));
        if (publish) {
            EXPECT_EQ(std::get<fs::path>(started.file->publish()), folder / "Key.sav");
            EXPECT_EQ(content(folder / "Key.sav"), "new");
        } else {
            EXPECT_EQ(started.file->abandon(), fs::path());
        }
        EXPECT_EQ(content(outside), "precious");
        EXPECT_TRUE(fs::is_symlink(folder / ".Key.sav.part"));
    }
}

// Root acting as an ordinary user, on this thread alone and until it goes: the raw call changes
// only the calling thread's effective user (the C library's would change every thread's), and
// the saved root lets it come back. Not root: nothing changes.
class ActingAsOrdinaryUser {
  public:
    ActingAsOrdinaryUser()
        : m_switched(::geteuid() == 0 && ::syscall(SYS_setresuid, -1, kNobody, -1) == 0) {}
    ~ActingAsOrdinaryUser() {
        if (m_switched) ::syscall(SYS_setresuid, -1, 0, -1);
    }
    ActingAsOrdinaryUser(const ActingAsOrdinaryUser&) = delete;
    ActingAsOrdinaryUser& operator=(const ActingAsOrdinaryUser&) = delete;

    bool ordinary() const { return ::geteuid() != 0; }

  private:
    static constexpr uid_t kNobody = 65534;
    bool m_switched;
};

// A partial file whose folder no longer lets it go is named, so that the user can be told where
// it is. The folder's permissions stop a user other than root, so the case runs as one.
TEST_F(HiddenPartialFile, OneThatCannotBeRemovedIsNamed) {
    fs::permissions(root, fs::perms::all);
    const fs::path own = root / "own";
    fs::path remains;
    {
        const ActingAsOrdinaryUser user;
        if (!user.ordinary()) GTEST_SKIP() << "root cannot act as another user here";
        fs::create_directory(own);
        PartialStart started =
            PartialFile::start(std::span(&own, 1), "Key.sav", 4, PartialForm::hidden_name);
        ASSERT_TRUE(started.file);
        fs::permissions(own, fs::perms::owner_read | fs::perms::owner_exec);
        remains = started.file->abandon();
    }
    EXPECT_EQ(remains, own / ".Key.sav.part");
    EXPECT_TRUE(fs::exists(remains));
    fs::permissions(own, fs::perms::owner_all);
}

TEST(PartialFileStart, TakesTheFirstFolderThatCanBeMadeAndStopsAtOneThatRefuses) {
    const fs::path root =
        fs::temp_directory_path() / ("tansy-partial-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "home");
    std::ofstream(root / "file") << "x";

    const std::vector<fs::path> blocked = {root / "file" / "sub", root / "home"};
    PartialStart passed_over = PartialFile::start(blocked, "Key.sav", 1);
    ASSERT_TRUE(passed_over.file);
    EXPECT_EQ(passed_over.file->folder(), root / "home");
    ASSERT_EQ(passed_over.failures.size(), 1u);
    EXPECT_EQ(passed_over.failures[0].error, std::errc::not_a_directory);
    passed_over.file.reset();

    const std::vector<fs::path> nested = {root / "a" / "b" / "Downloads", root / "home"};
    PartialStart made = PartialFile::start(nested, "Key.sav", 1);
    ASSERT_TRUE(made.file);
    EXPECT_EQ(made.file->folder(), root / "a" / "b" / "Downloads");
    made.file.reset();

    const std::vector<fs::path> neither = {root / "file" / "sub", root / "file"};
    const PartialStart none = PartialFile::start(neither, "Key.sav", 1);
    EXPECT_FALSE(none.file);
    EXPECT_EQ(none.failures.size(), 2u);
    fs::remove_all(root);
}

}  // namespace
}  // namespace tansy::gtk
