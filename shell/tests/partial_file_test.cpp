#include "partial_file.hpp"
#include "mounted_image.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

// The calls that write a file, flush it and give it its name, seen on their way to the system: a
// test records their order and makes the file system refuse some ways of naming, as FAT and exFAT
// do, or a disk refuse a write or a flush. Defined in the test program, they stand in for the C
// library's for the code linked into it.
namespace tansy::gtk {
namespace {

struct NamingCalls {
    bool recording = false;
    std::vector<std::string> seen = {};
    int link_error = 0;               // linkat fails with it
    int rename_no_replace_error = 0;  // renameat2 with RENAME_NOREPLACE fails with it
    int rename_error = 0;             // a plain rename fails with it
    int file_fsync_error = 0;         // fsync of a file (not a folder) fails with it
    int write_error = 0;              // pwrite fails with it
    std::size_t write_most = 0;       // pwrite writes at most so many bytes a call, when set

    static NamingCalls& now() {
        static NamingCalls calls;
        return calls;
    }
    int note(std::string call, int error) {
        if (!recording) return 0;
        seen.push_back(std::move(call) + (error ? " refused" : ""));
        if (error) errno = error;
        return error;
    }
};

}  // namespace
}  // namespace tansy::gtk

extern "C" {

int fsync(int fd) {
    using tansy::gtk::NamingCalls;
    struct stat status = {};
    ::fstat(fd, &status);
    const bool folder = S_ISDIR(status.st_mode);
    if (NamingCalls::now().note(folder ? "fsync folder" : "fsync file",
                                folder ? 0 : NamingCalls::now().file_fsync_error)) {
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
    using tansy::gtk::NamingCalls;
    NamingCalls& calls = NamingCalls::now();
    if (calls.recording && calls.write_error) {
        errno = calls.write_error;
        return -1;
    }
    if (calls.recording && calls.write_most) count = std::min(count, calls.write_most);
    return static_cast<ssize_t>(::syscall(SYS_pwrite64, fd, bytes, count, offset));
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
    using tansy::gtk::NamingCalls;
    if (NamingCalls::now().note(std::string("link ") + to, NamingCalls::now().link_error)) {
        return -1;
    }
    return static_cast<int>(::syscall(SYS_linkat, from_folder, from, to_folder, to, flags));
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to,
              unsigned int flags) {
    using tansy::gtk::NamingCalls;
    NamingCalls& calls = NamingCalls::now();
    const bool no_replace = (flags & RENAME_NOREPLACE) != 0;
    if (calls.note(std::string(no_replace ? "rename no-replace " : "rename ") + to,
                   no_replace ? calls.rename_no_replace_error : calls.rename_error)) {
        return -1;
    }
    return static_cast<int>(::syscall(SYS_renameat2, from_folder, from, to_folder, to, flags));
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
    return renameat2(from_folder, from, to_folder, to, 0);
}

}  // extern "C"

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

// Records the naming calls while it lives, with the refusals it was given.
class RecordingNamingCalls {
  public:
    RecordingNamingCalls(int link_error, int rename_no_replace_error, int rename_error) {
        NamingCalls& calls = NamingCalls::now();
        calls = {.recording = true,
                 .seen = {},
                 .link_error = link_error,
                 .rename_no_replace_error = rename_no_replace_error,
                 .rename_error = rename_error};
    }
    explicit RecordingNamingCalls(NamingCalls calls) {
        calls.recording = true;
        NamingCalls::now() = std::move(calls);
    }
    ~RecordingNamingCalls() { NamingCalls::now() = {}; }
    RecordingNamingCalls(const RecordingNamingCalls&) = delete;
    RecordingNamingCalls& operator=(const RecordingNamingCalls&) = delete;
    std::vector<std::string> seen() const { return NamingCalls::now().seen; }
};

// However the file system lets a file be named, the bytes are flushed before any name points at
// them, the name is flushed after, a file already under the name is never replaced, and where no
// way works the reason says that the file system cannot take the file.
TEST_F(HiddenPartialFile, IsNamedOnlyOnceFlushedByTheBestWayTheFileSystemHas) {
    const struct {
        const char* file_system;
        int link_error, rename_no_replace_error, rename_error;
        std::vector<std::string> calls;  // the naming calls, in order
    } cases[] = {
        {"with links (ext4, tmpfs)",
         0,
         0,
         0,
         {"fsync file", "link Key.sav", "link Key (1).sav", "fsync folder"}},
        {"without links, with a rename that refuses to replace (FAT, exFAT)",
         EPERM,
         0,
         0,
         {"fsync file", "link Key.sav refused", "rename no-replace Key.sav",
          "rename no-replace Key (1).sav", "fsync folder"}},
        {"with neither (exFAT through FUSE)",
         EPERM,
         EINVAL,
         0,
         {"fsync file", "link Key.sav refused", "rename no-replace Key.sav refused",
          "rename Key (1).sav", "fsync folder"}},
        {"with no way at all",
         EPERM,
         EINVAL,
         EPERM,
         {"fsync file", "link Key.sav refused", "rename no-replace Key.sav refused",
          "rename Key (1).sav refused"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_system);
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(folder / "Key.sav") << "older save";
        const std::unique_ptr<PartialFile> file =
            PartialFile::start(std::span(&folder, 1), "Key.sav", 3, PartialForm::hidden_name).file;
        ASSERT_TRUE(file);
        EXPECT_FALSE(file->write_at(bytes_of("new"), 0));
        std::variant<fs::path, std::error_code> landed;
        std::vector<std::string> calls;
        {
            const RecordingNamingCalls recording(c.link_error, c.rename_no_replace_error,
                                                 c.rename_error);
            landed = file->publish();
            calls = recording.seen();
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(content(folder / "Key.sav"), "older save");
        if (c.rename_error) {
            ASSERT_TRUE(std::holds_alternative<std::error_code>(landed));
            EXPECT_EQ(std::get<std::error_code>(landed), std::errc::operation_not_supported);
            EXPECT_EQ(file->abandon(), fs::path());
            EXPECT_EQ(names_in(folder), std::set<std::string>{"Key.sav"});
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<fs::path>(landed));
        EXPECT_EQ(std::get<fs::path>(landed), folder / "Key (1).sav");
        EXPECT_EQ(content(folder / "Key (1).sav"), "new");
        EXPECT_EQ(names_in(folder), (std::set<std::string>{"Key.sav", "Key (1).sav"}));
    }
}

// A disk that refuses a write or the flush has the last word: the write is told as failed, not
// as written, and a file whose bytes did not reach the disk never gets its name.
TEST_P(PartialFileTest, AWriteOrFlushTheDiskRefusesIsAFailureAndTheFileStaysPartial) {
    fs::create_directories(folder);
    for (const int error : {EIO, ENOSPC, EDQUOT}) {
        SCOPED_TRACE(error);
        const auto file = start("Key.sav", 6);
        ASSERT_TRUE(file);
        {
            const RecordingNamingCalls refused({.write_error = error});
            EXPECT_EQ(file->write_at(bytes_of("abc"), 0),
                      std::error_code(error, std::generic_category()));
        }
        EXPECT_FALSE(file->write_at(bytes_of("abcdef"), 0));
        std::variant<fs::path, std::error_code> landed;
        std::vector<std::string> calls;
        {
            const RecordingNamingCalls refused({.file_fsync_error = error});
            landed = file->publish();
            calls = refused.seen();
        }
        ASSERT_TRUE(std::holds_alternative<std::error_code>(landed));
        EXPECT_EQ(std::get<std::error_code>(landed),
                  std::error_code(error, std::generic_category()));
        EXPECT_EQ(calls, std::vector<std::string>{"fsync file refused"});
        EXPECT_EQ(names_in(folder), expected_while_writing(*file));
        EXPECT_EQ(file->abandon(), fs::path());
        EXPECT_EQ(names_in(folder), std::set<std::string>{});
    }
}

// A disk may take fewer bytes than asked at a time; every byte is still written, where it
// belongs.
TEST_P(PartialFileTest, WritesThatTheDiskTakesInPiecesAreWrittenWhole) {
    const auto file = start("Key.sav", 9);
    ASSERT_TRUE(file);
    {
        const RecordingNamingCalls pieces({.write_most = 2});
        EXPECT_FALSE(file->write_at(bytes_of("defghi"), 3));
        EXPECT_FALSE(file->write_at(bytes_of("abc"), 0));
    }
    ASSERT_TRUE(std::holds_alternative<fs::path>(file->publish()));
    EXPECT_EQ(content(folder / "Key.sav"), "abcdefghi");
}

// A hidden name already in the folder (another program's, or one left by a crash) is someone
// else's file: it is neither opened, nor written, nor removed.
TEST_F(HiddenPartialFile, NeverTakesOverAHiddenNameThatIsAlreadyThere) {
    fs::create_directories(folder);
    std::ofstream(folder / ".Key.sav.part") << "someone else's";
    PartialStart started =
        PartialFile::start(std::span(&folder, 1), "Key.sav", 3, PartialForm::hidden_name);
    ASSERT_TRUE(started.file);
    EXPECT_EQ(started.file->partial_name(), ".Key (1).sav.part");
    EXPECT_FALSE(started.file->write_at(bytes_of("new"), 0));
    EXPECT_EQ(started.file->abandon(), fs::path());
    EXPECT_EQ(content(folder / ".Key.sav.part"), "someone else's");
    EXPECT_EQ(names_in(folder), std::set<std::string>{".Key.sav.part"});
}

// The hidden name is the folder's, not the program's: another program may remove the partial
// file and put one of its own under that name meanwhile. That one is left as it is when the save
// is given up.
TEST_F(HiddenPartialFile, AHiddenNameTakenOverMeanwhileIsLeftToItsNewOwner) {
    for (const bool renamed_over : {false, true}) {
        SCOPED_TRACE(renamed_over ? "renamed over it" : "removed and made again");
        fs::remove_all(folder);
        PartialStart started =
            PartialFile::start(std::span(&folder, 1), "Key.sav", 3, PartialForm::hidden_name);
        ASSERT_TRUE(started.file);
        EXPECT_FALSE(started.file->write_at(bytes_of("new"), 0));
        const fs::path hidden = folder / started.file->partial_name();
        if (renamed_over) {
            std::ofstream(folder / "theirs") << "someone else's";
            fs::rename(folder / "theirs", hidden);
        } else {
            fs::remove(hidden);
            std::ofstream(hidden) << "someone else's";
        }
        EXPECT_EQ(started.file->abandon(), fs::path());
        EXPECT_EQ(content(hidden), "someone else's");
        EXPECT_EQ(names_in(folder), std::set<std::string>{hidden.filename().string()});
    }
}

// On real exFAT, as a USB stick mounted through FUSE has it (no nameless files, no links, no
// rename that refuses to replace), and on FAT where the kernel has it: the file still appears
// only once whole, never replaces one, and nothing else is left.
class PartialFileOnRemovableMedia : public testing::TestWithParam<test::MountedImage::Kind> {};

TEST_P(PartialFileOnRemovableMedia, LandsWholeAndNeverReplacesAFile) {
    const fs::path folder =
        fs::temp_directory_path() / ("tansy-media-" + std::to_string(std::random_device{}()));
    {
        const test::MountedImage image(GetParam(), folder);
        if (!image.mounted()) GTEST_SKIP() << image.why_not();
        std::ofstream(folder / "Key.sav") << "older save";
        for (const PartialForm form :
             {PartialForm::nameless_where_possible, PartialForm::hidden_name}) {
            PartialStart started = PartialFile::start(std::span(&folder, 1), "Key.sav", 4, form);
            ASSERT_TRUE(started.file) << started.failures.front().error.message();
            EXPECT_FALSE(started.file->write_at(bytes_of("half"), 0));
            EXPECT_EQ(started.file->partial_name(), ".Key.sav.part");
            EXPECT_EQ(content(folder / "Key.sav"), "older save");
            const auto landed = started.file->publish();
            ASSERT_TRUE(std::holds_alternative<fs::path>(landed))
                << std::get<std::error_code>(landed).message();
        }
        EXPECT_EQ(content(folder / "Key.sav"), "older save");
        EXPECT_EQ(content(folder / "Key (1).sav"), "half");
        EXPECT_EQ(content(folder / "Key (2).sav"), "half");
        EXPECT_EQ(names_in(folder),
                  (std::set<std::string>{"Key.sav", "Key (1).sav", "Key (2).sav"}));
    }
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, PartialFileOnRemovableMedia,
                         testing::Values(test::MountedImage::Kind::exfat_fuse,
                                         test::MountedImage::Kind::vfat),
                         [](const auto& info) {
                             return info.param == test::MountedImage::Kind::vfat ? "Fat"
                                                                                 : "ExfatFuse";
                         });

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
