#include "downloads.hpp"
#include "save_telling.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace tansy {
namespace {

TEST(SafeDownloadName, KeepsOneHarmlessFileName) {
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
        // Invisible characters that make a name look like another.
        {"Key\u202Evas.exe", "Keyvas.exe"},
        {"Ke\u200By.sav", "Key.sav"},
        {"\u2066Key\u2069.sav\u200F", "Key.sav"},
        {"\uFEFFKey.s\u00ADav", "Key.sav"},
        {"\u200B \u200B.sav", "sav"},
        // Every default-ignorable character and every blank-looking one: Hangul fillers that
        // push the real extension out of sight, variation selectors and tags, joiners, the
        // braille blank, the code points Unicode keeps for more of them.
        {"Key\u3164\u3164\u3164\u3164.desktop.sav", "Key.desktop.sav"},
        {"\u115F\u1160Key\uFFA0.sav", "Key.sav"},
        {"Key\u2800\u2800.sav", "Key.sav"},
        {"Key.sav\U000E0020\U000E0041\U000E007F", "Key.sav"},
        {"K\uFE0Fe\U000E0100y\U000E01EF.sav\u034F", "Key.sav"},
        {"Key\u200C\u200D.sav", "Key.sav"},
        {"\U0001F469\u200D\U0001F373.sav", "\U0001F469\U0001F373.sav"},
        {"Key\u2065\uFFF0\U000E0FFF\U0001D173.sav\u17B4\u180B", "Key.sav"},
        {"Key\uFFF9note\uFFFB\U00013430.sav\U0001D159\U00016FE4", "Keynote.sav"},
        {"\u3164", "download"},
        // Lines break in a name no more than in any other; other spaces are spaces, so they
        // go where spaces go.
        {"Key\u2028\u2029.sav", "Key.sav"},
        {"\u3000Key\u00A0Save.sav\u3000\u2003\u202F", "Key Save.sav"},
        // Characters that merely look alike stay: they show.
        {"\u3163\u3165\uFFA1\u2801.sav", "\u3163\u3165\uFFA1\u2801.sav"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_download_name(c.suggested), c.expected)
            << testing::PrintToString(c.suggested);
    }
}

TEST(SafeDownloadName, ALongNameIsCutInItsStemNeverInsideACharacterNorBeforeASpace) {
    const std::string cut = safe_download_name(std::string(300, 'k') + ".sav");
    // Letters of one byte can fill the limit exactly, so the size is equal to it; wider characters
    // may stay a little below.
    EXPECT_EQ(cut.size(), kMaxDownloadNameBytes);
    EXPECT_TRUE(cut.ends_with("k.sav"));

    std::string hangul;
    for (int i = 0; i < 150; ++i) hangul += "세";  // 3 bytes each
    const std::string cut_hangul = safe_download_name(hangul + ".dat");
    EXPECT_LE(cut_hangul.size(), kMaxDownloadNameBytes);
    EXPECT_TRUE(cut_hangul.ends_with("세.dat"));
    // Without the four bytes of ".dat" the stem must be a multiple of three, or a character was
    // cut in half.
    EXPECT_EQ((cut_hangul.size() - 4) % 3, 0u);

    // A cut that lands just after a space leaves no space at the end, with or without extension.
    const std::string spaced = std::string(195, 'a') + "     tail";
    // For a limit of 200, the cut of this 204-byte name leaves 195 letters and five spaces, and
    // the spaces are then removed. With ".sav" the stem has room for 196 bytes, so a single space
    // is left to remove.
    EXPECT_EQ(safe_download_name(spaced), std::string(195, 'a'));
    EXPECT_EQ(safe_download_name(spaced + ".sav"), std::string(195, 'a') + ".sav");
}

TEST(NumberedName, NumbersBeforeTheExtensionWithinTheFoldersLimit) {
    const struct {
        std::string name;
        unsigned n;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"Key.sav", 0, 200, "Key.sav"},
        {"Key.sav", 1, 200, "Key (1).sav"},
        {"user.dat", 12, 200, "user (12).dat"},
        {"archive.tar.gz", 2, 200, "archive.tar (2).gz"},
        {"download", 3, 200, "download (3)"},
        {"Key.sav", 1, 10, "Ke (1).sav"},
        {"Key.sav", 0, 5, "K.sav"},
        {"Key.sav", 0, 3, "Key"},  // no room for the extension: the whole is cut
        {"ab cd.sav", 1, 11, "ab (1).sav"},
        // Without room for the first character of the stem beside the number and the extension,
        // the extension gives way: a name never starts with the number's space, and every number
        // still gives another name.
        {"\uC138\uC138.abcdefghijklmn", 1000, 24, "\uC138 (1000).abcdefghijklm"},
        {"\uC138\uC138.abcdefghijklmn", 1001, 24, "\uC138 (1001).abcdefghijklm"},
        {std::string(60, 'x') + ".abcdefghijklmno", 10000, 24, "x (10000).abcdefghijklmn"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numbered_name(c.name, c.n, c.limit), c.expected) << c.name << " " << c.n;
    }
    // eCryptfs takes names of at most 143 bytes: a long name shrinks to fit, numbered or not.
    const std::string long_name = std::string(200, 'x') + ".sav";
    for (const unsigned n : {0u, 1u, 10000u}) {
        const std::string fitted = numbered_name(long_name, n, 143);
        EXPECT_LE(fitted.size(), 143u) << fitted;
        EXPECT_TRUE(fitted.ends_with(n == 0 ? "x.sav" : " (" + std::to_string(n) + ").sav"))
            << fitted;
    }
}

TEST(PartialName, IsHiddenSaysItIsPartialAndFits) {
    EXPECT_EQ(partial_name("Key.sav"), ".Key.sav.part");
    const std::string fitted = partial_name(std::string(200, 'x') + ".sav", 143);
    // The leading dot and ".part" take six of the 143 bytes, so the name inside is cut to 137, its
    // extension included.
    EXPECT_EQ(fitted.size(), 143u);
    EXPECT_TRUE(fitted.starts_with(".x") && fitted.ends_with("x.sav.part")) << fitted;
}

// Two saves of one long name at once on a folder of short names (eCryptfs: 143 bytes) need two
// hidden names: every clash number gives another one, within the limit.
TEST(PartialName, EveryClashNumberGivesAnotherHiddenNameWithinTheLimit) {
    EXPECT_EQ(numbered_partial_name("Key.sav", 0), ".Key.sav.part");
    EXPECT_EQ(numbered_partial_name("Key.sav", 2), ".Key (2).sav.part");
    for (const std::size_t limit : {std::size_t{143}, std::size_t{255}}) {
        // The name is four bytes over the limit even before anything is added, so the stem has to
        // give way to the number. Were the end cut instead, the number would be lost and the names
        // would collide.
        const std::string name = std::string(limit, 'x') + ".sav";
        std::set<std::string> seen;
        for (unsigned n = 0; n < 200; ++n) {
            const std::string partial = numbered_partial_name(name, n, limit);
            EXPECT_LE(partial.size(), limit) << partial;
            EXPECT_TRUE(partial.starts_with(".") && partial.ends_with(".sav.part")) << partial;
            seen.insert(partial);
        }
        // The set keeps one copy of equal names, so 200 entries mean that no two numbers gave the
        // same name.
        EXPECT_EQ(seen.size(), 200u) << limit;
    }
}

TEST(Listed, JoinsWholePhrases) {
    EXPECT_EQ(listed({}), "");
    EXPECT_EQ(listed({"a"}), "a");
    EXPECT_EQ(listed({"a", "b"}), "a and b");
    EXPECT_EQ(listed({"a", "b", "c"}), "a, b and c");
}

using Cause = SaveFailure::Cause;

// Builds the commonest failure of these tests: one folder tried, with one error. The message
// carries the system's text for that error, such as "No space left on device".
SaveFailure in_folder(const char* folder, std::errc error) {
    return {.cause = Cause::folder, .folders = {{folder, std::make_error_code(error)}}};
}

TEST(SaveReport, TellsWhichFilesFailedWhereWhyAndWhatToDoOnceItHasEnded) {
    SaveReport report;
    report.add(1, "Key.sav", 100);
    report.add(2, "user.dat", 20);
    report.saved(1, "/d/Key.sav");
    // One file has ended and the other has not, so the message stays empty; the failure of file 2
    // below completes the report.
    EXPECT_TRUE(report.running());
    EXPECT_EQ(report.message(), "");
    report.failed(2, in_folder("/d", std::errc::no_space_on_device));
    EXPECT_FALSE(report.running());
    EXPECT_TRUE(report.has_failures());
    EXPECT_EQ(report.message(),
              "Could not save user.dat in /d: No space left on device. Free some space there, "
              "then save again. Key.sav was saved in /d.");

    // The cause picks the wording, and for a folder the error picks the advice: a read-only folder
    // should be made writable, an unsupported operation calls for another folder. When several
    // folders were tried, each is listed with its own error.
    const struct {
        const char* name;
        SaveFailure failure;
        std::string expected;
    } cases[] = {
        {"read-only folder", in_folder("/ro", std::errc::read_only_file_system),
         "Could not save Key.sav and user.dat in /ro: Read-only file system. Make the folder "
         "writable (or choose another download folder in your desktop's settings), then save "
         "again."},
        {"no folder at all",
         {.cause = Cause::folder,
          .folders = {{"/x/Downloads", std::make_error_code(std::errc::not_a_directory)},
                      {"/home", std::make_error_code(std::errc::permission_denied)}}},
         "Could not save Key.sav and user.dat: no folder can take them (in /x/Downloads: Not a "
         "directory and in /home: Permission denied). Make the folder writable (or choose "
         "another download folder in your desktop's settings), then save again."},
        {"a read the page could not finish",
         {.cause = Cause::page, .detail = "NotReadableError: the file could not be read"},
         "Could not save Key.sav and user.dat: the page could not hand over its bytes "
         "(NotReadableError: the file could not be read). Save again."},
        {"a page that said nothing",
         {.cause = Cause::page},
         "Could not save Key.sav and user.dat: the page could not hand over its bytes. Save "
         "again."},
        {"bytes that do not fit",
         {.cause = Cause::page_bytes},
         "Could not save Key.sav and user.dat: the page handed over bytes that do not fit the "
         "file. Save again."},
        {"reload",
         {.cause = Cause::page_left},
         "Could not save Key.sav and user.dat: the page was reloaded or left before the save had "
         "finished. Choose the files again and save again."},
        {"engine gone",
         {.cause = Cause::page_stopped},
         "Could not save Key.sav and user.dat: the page stopped before the save had finished. "
         "Save again."},
        {"a page that went silent",
         {.cause = Cause::page_silent, .silent_for = std::chrono::seconds(30)},
         "Could not save Key.sav and user.dat: the page sent nothing more for 30 seconds, so the "
         "save was given up. Save again."},
        {"a file system that cannot name a finished file",
         in_folder("/media/stick", std::errc::operation_not_supported),
         "Could not save Key.sav and user.dat in /media/stick: the folder's file system cannot "
         "take the file. Choose another download folder in your desktop's settings, then save "
         "again."},
    };
    for (const auto& c : cases) {
        SaveReport both;
        both.add(7, "Key.sav", 1);
        both.add(8, "user.dat", 1);
        // Both files fail for the same reason, so the report must name them together in one
        // sentence, not repeat the reason for each.
        both.failed(7, c.failure);
        both.failed(8, c.failure);
        EXPECT_EQ(both.message(), c.expected) << c.name;
    }

    SaveReport left_behind;
    left_behind.add(9, "Key.sav", 1);
    SaveFailure failure = in_folder("/d", std::errc::io_error);
    // Setting remains adds a closing sentence with the path of the leftover, so that the user can
    // delete it.
    failure.remains = "/d/.Key.sav.part";
    left_behind.failed(9, failure);
    EXPECT_EQ(left_behind.message(),
              "Could not save Key.sav in /d: Input/output error. Fix the cause, then save again. "
              "A partial copy of Key.sav is left at /d/.Key.sav.part; delete it.");
}

// A double click saves the same names twice; each file is followed by its own id, and a file that
// lands under another name says so, even when nothing failed.
TEST(SaveReport, FollowsEachFileByIdAndNamesWhereItLanded) {
    SaveReport report;
    report.add(1, "Key.sav", 10);
    report.add(2, "Key.sav", 10);
    report.add(3, "user.dat", 10);
    report.failed(2, in_folder("/d", std::errc::io_error));
    report.failed(2, in_folder("/d", std::errc::no_space_on_device));  // told once only
    report.saved(1, "/d/Key (1).sav");
    report.saved(3, "/d/user.dat");
    report.saved(99, "/d/other");  // not a file of this save
    EXPECT_FALSE(report.contains(99));
    EXPECT_TRUE(report.renamed());
    EXPECT_EQ(report.message(),
              "Could not save Key.sav in /d: Input/output error. Fix the cause, then save again. "
              "Key.sav was saved as Key (1).sav in /d, since a file named Key.sav is already "
              "there. user.dat was saved in /d.");

    // A name cut to the folder's limit is told as cut, not as taken.
    const std::string long_name = std::string(150, 'k') + ".sav";
    const struct {
        std::string landed;
        std::string told;
    } renamings[] = {
        {numbered_name(long_name, 0, 143), ", shortened to the longest name the folder takes."},
        {numbered_name(long_name, 3, 143),
         ": shortened to the longest name the folder takes, and numbered since that name is "
         "already there."},
        {numbered_name(long_name, 3), ", since a file named " + long_name + " is already there."},
    };
    for (const auto& renaming : renamings) {
        SaveReport cut;
        cut.add(1, long_name, 1);
        cut.saved(1, "/d/" + renaming.landed);
        EXPECT_TRUE(cut.renamed());
        EXPECT_EQ(cut.message(), long_name + " was saved as " + renaming.landed + " in /d" +
                                     renaming.told + "\nCopy " + renaming.landed +
                                     " into the game's folder as " + long_name + ".");
    }
}

// A save that kept its names says at a glance which folder holds the files, by the name the
// file manager shows, with the whole path on its own line; one folder a pair of lines.
TEST(SaveReport, ASaveThatKeptItsNamesSaysWhichFolderHoldsTheFiles) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // asked, landed
        std::string expected;
    } cases[] = {
        {"both files",
         {{"Key.sav", "/home/u/Downloads/Key.sav"}, {"user.dat", "/home/u/Downloads/user.dat"}},
         "Key.sav and user.dat are in Downloads.\n/home/u/Downloads"},
        {"one file",
         {{"Key.sav", "/home/u/다운로드/Key.sav"}},
         "Key.sav is in 다운로드.\n/home/u/다운로드"},
        {"two folders",
         {{"Key.sav", "/home/u/Downloads/Key.sav"}, {"user.dat", "/home/u/user.dat"}},
         "Key.sav is in Downloads.\n/home/u/Downloads\nuser.dat is in u.\n/home/u"},
        {"the root", {{"Key.sav", "/Key.sav"}}, "Key.sav is in /.\n/"},
    };
    for (const auto& c : cases) {
        SaveReport report;
        SaveReport::FileId id = 0;
        for (const auto& [asked, landed] : c.files) report.add(++id, asked, 10);
        id = 0;
        // From UTF-8 on every system: a narrow path is the system's code page on Windows.
        for (const auto& [asked, landed] : c.files) {
            report.saved(++id, std::filesystem::path(std::u8string(landed.begin(), landed.end())));
        }
        EXPECT_FALSE(report.renamed()) << c.name;
        EXPECT_EQ(report.message(), c.expected) << c.name;
        EXPECT_EQ(report.landed().size(), c.files.size()) << c.name;
    }
}

// The game reads its files under their own names only: a save that landed under other names says,
// a line a file, which file to copy into the game's folder under which name; one with a file
// missing has nothing to copy yet.
TEST(SaveReport, FilesUnderOtherNamesSayWhatToCopyUnderWhichName) {
    SaveReport second;
    second.add(1, "Key.sav", 10);
    second.add(2, "user.dat", 10);
    second.saved(1, "/d/Key (1).sav");
    second.saved(2, "/d/user (1).dat");
    EXPECT_EQ(second.message(),
              "Key.sav was saved as Key (1).sav in /d, since a file named Key.sav is already "
              "there. user.dat was saved as user (1).dat in /d, since a file named user.dat is "
              "already there.\n"
              "Copy Key (1).sav into the game's folder as Key.sav.\n"
              "Copy user (1).dat into the game's folder as user.dat.");
    EXPECT_EQ(second.landed(),
              (std::vector<std::filesystem::path>{"/d/Key (1).sav", "/d/user (1).dat"}));

    SaveReport one_taken;
    one_taken.add(1, "Key.sav", 10);
    one_taken.add(2, "user.dat", 10);
    one_taken.saved(1, "/d/Key (1).sav");
    one_taken.saved(2, "/d/user.dat");
    EXPECT_EQ(one_taken.message(),
              "Key.sav was saved as Key (1).sav in /d, since a file named Key.sav is already "
              "there. user.dat was saved in /d.\n"
              "Copy Key (1).sav into the game's folder as Key.sav.\n"
              "Copy user.dat into the game's folder.");

    SaveReport one_failed;
    one_failed.add(1, "Key.sav", 10);
    one_failed.add(2, "user.dat", 10);
    one_failed.saved(1, "/d/Key (1).sav");
    one_failed.failed(2, in_folder("/d", std::errc::no_space_on_device));
    EXPECT_EQ(one_failed.message().find("Copy"), std::string::npos) << one_failed.message();
    EXPECT_EQ(one_failed.landed(), std::vector<std::filesystem::path>{"/d/Key (1).sav"});
}

// A file ends once: what is told of it afterwards, a failure of a file already saved or a second
// failure of one already failed, changes nothing of what the user was told.
TEST(SaveReport, AFileThatEndedKeepsItsEnd) {
    SaveReport report;
    report.add(1, "Key.sav", 10);
    report.add(2, "user.dat", 10);
    report.saved(1, "/d/Key.sav");
    report.failed(2, {.cause = Cause::page_left});
    const std::string told = report.message();
    EXPECT_EQ(told,
              "Could not save user.dat: the page was reloaded or left before the save had "
              "finished. Choose the files again and save again. Key.sav was saved in /d.");

    report.failed(1, {.cause = Cause::page_stopped});
    report.failed(2, {.cause = Cause::page_bytes});
    report.saved(2, "/d/user.dat");
    report.sized(1, 99);
    report.wrote(2, 5);
    EXPECT_EQ(report.message(), told);
    EXPECT_FALSE(report.running());
    EXPECT_FALSE(report.renamed());
    EXPECT_DOUBLE_EQ(report.fraction(), 1.0);
    // Telling a file that is not the report's adds nothing either.
    report.failed(3, {.cause = Cause::page_left});
    EXPECT_EQ(report.message(), told);
    EXPECT_FALSE(report.contains(3));
}

// The fraction is bytes done over the bytes of all files together: 100 of 300 + 100 gives 0.25,
// and a full first file gives 300 / 400 = 0.75.
TEST(SaveReport, ProgressCountsTheBytesOfEveryFile) {
    SaveReport report;
    report.add(1, "Key.sav", 300);
    report.add(2, "user.dat", 100);
    EXPECT_EQ(report.fraction(), 0.0);
    EXPECT_EQ(report.progress_message(), "Saving Key.sav and user.dat…");
    report.wrote(1, 100);
    EXPECT_DOUBLE_EQ(report.fraction(), 0.25);
    report.wrote(1, 1000);  // never past the file's size
    EXPECT_DOUBLE_EQ(report.fraction(), 0.75);
    // A failed file counts as done with its full size, so the progress reaches 1.0 even though
    // nothing was written for it.
    report.failed(2, {.cause = Cause::page_left});
    EXPECT_DOUBLE_EQ(report.fraction(), 1.0);

    SaveReport one;
    // A file of size 0 makes the total 0, where a plain division has no result: the fraction is 0
    // until the file has ended and 1 after that.
    one.add(3, "Key.sav", 0);
    EXPECT_EQ(one.progress_message(), "Saving Key.sav…");
    EXPECT_EQ(one.fraction(), 0.0);
    one.saved(3, "/d/Key.sav");
    EXPECT_EQ(one.fraction(), 1.0);
}

// Every save ends with a message; what stays, what has a button and what takes the page's word
// back follows from how it ended.
TEST(SaveEnd, FollowsFromHowTheSaveEnded) {
    const struct {
        const char* name;
        const char* key_landed;  // null: failed
        bool problem, lasting, withdraws;
        std::size_t landed;
    } cases[] = {
        {"saved under its names", "/d/Key.sav", false, false, false, 2},
        {"saved under other names", "/d/Key (1).sav", false, true, false, 2},
        {"one file failed", nullptr, true, true, true, 1},
    };
    for (const auto& c : cases) {
        SaveReport report;
        report.add(1, "Key.sav", 1);
        report.add(2, "user.dat", 1);
        if (c.key_landed) {
            report.saved(1, c.key_landed);
        } else {
            report.failed(1, in_folder("/d", std::errc::io_error));
        }
        report.saved(2, "/d/user.dat");
        const SaveEnd end = save_end(report);
        EXPECT_EQ(end.problem, c.problem) << c.name;
        EXPECT_EQ(end.lasting, c.lasting) << c.name;
        EXPECT_EQ(end.withdraws_page_notice, c.withdraws) << c.name;
        EXPECT_EQ(end.landed.size(), c.landed) << c.name;
        EXPECT_EQ(end.text, report.message()) << c.name;
    }
}

}  // namespace
}  // namespace tansy
