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
}

}  // namespace
}  // namespace tansy
