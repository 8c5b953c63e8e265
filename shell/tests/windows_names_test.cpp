#include "windows_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tansy {
namespace {

TEST(WindowsFileName, TakesWhatWindowsRefusesOrReadsAsSomethingElse) {
    const struct {
        std::string_view name;
        std::string expected;
    } cases[] = {
        {"Key.sav", "Key.sav"},
        {"세이브 (2).sav", "세이브 (2).sav"},
        // A colon would write into a stream of "Key.sav" that no one sees.
        {"Key.sav:hidden", "Key.sav_hidden"},
        {"a<b>c\"d|e?f*.dat", "a_b_c_d_e_f_.dat"},
        // Windows drops them, and "Key.sav." would land on "Key.sav".
        {"Key.sav.", "Key.sav"},
        {"Key.sav . .", "Key.sav"},
        {"...", "download"},
        // Devices, whatever their case and extension.
        {"CON", "_CON"},
        {"nul.sav", "_nul.sav"},
        {"Aux .dat", "_Aux .dat"},
        {"com1.sav", "_com1.sav"},
        {"LPT9", "_LPT9"},
        {"COM\u00B9.sav", "_COM\u00B9.sav"},
        {"conout$.dat", "_conout$.dat"},
        // The device is the name before the first dot, however many follow.
        {"CON.tar.gz", "_CON.tar.gz"},
        {"nul.Key.sav", "_nul.Key.sav"},
        {"LPT1 .a.b.c", "_LPT1 .a.b.c"},
        // Not devices.
        {"COM0.sav", "COM0.sav"},
        {"COM10.sav", "COM10.sav"},
        {"CONSOLE.sav", "CONSOLE.sav"},
        {"x.CON", "x.CON"},
        {"x.CON.sav", "x.CON.sav"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_file_name(c.name), c.expected) << c.name;
    }
    // The "_" in front of a device's name never takes a name past the limit.
    EXPECT_EQ(windows_file_name("CON." + std::string(196, 'x')), "_CON." + std::string(195, 'x'));
}

// A name cut to a folder's limit, or numbered for a clash, is a name for Windows all the same:
// the cut can leave a dot at the end or a device's name in front, which Windows would read as
// another name or as the device.
TEST(WindowsFileName, NumberedAndCutNamesKeepWindowsRules) {
    const struct {
        std::string name;
        unsigned n;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"Key.sav", 0, 200, "Key.sav"},
        {"Key.sav", 2, 200, "Key (2).sav"},
        {"Key?.sav", 1, 200, "Key_ (1).sav"},
        {std::string(23, 'k') + "." + std::string(30, 'y'), 0, 24, std::string(23, 'k')},
        {"CON          zzzz.abcdefghijklmno", 0, 24, "_CON.abcdefghijklmno"},
        {"CON          zzzz.abcdefghijklmno", 3, 24, "CON (3).abcdefghijklmno"},
        {"aux" + std::string(30, ' ') + "b", 0, 24, "_aux"},
    };
    for (const auto& c : cases) {
        const std::string numbered = windows_numbered_name(c.name, c.n, c.limit);
        EXPECT_EQ(numbered, c.expected) << c.name << " " << c.n;
        EXPECT_LE(numbered.size(), c.limit) << c.name;
    }
}

}  // namespace
}  // namespace tansy
