// Saves through the real program onto a disk that fails after the file was made: a write or a
// flush it refuses fails the file, the bar says where and why, and no file lands under its name.
#include "page_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tansy::test {
namespace {

struct DiskFailure {
    const char* name;
    const char* option;  // the driver's, which makes the disk refuse
    const char* reason;  // in the system's words
    const char* advice;
};

void PrintTo(const DiskFailure& failure, std::ostream* out) {
    *out << failure.name;
}

class DiskFailures : public PageTest, public testing::WithParamInterface<DiskFailure> {};

TEST_P(DiskFailures, ARefusedWriteOrFlushFailsTheFilesAndNothingLands) {
    Driver driver(env, {GetParam().option, env.downloads().string()});
    const XWindow window = open(driver);
    choose_through_the_file_input(driver, window, {saves() / "Key.sav", saves() / "user.dat"});
    click(driver, window, "#saveBtn");
    const std::string told = "Could not save Key.sav and user.dat in " + env.downloads().string() +
                             ": " + GetParam().reason + ". " + GetParam().advice;
    nlohmann::json notices;
    EXPECT_TRUE(eventually(
        [&] {
            notices = driver.send("notices").value;
            return notices["text"].get<std::string>().find(told) != std::string::npos;
        },
        60s))
        << notices;
    // Nothing was told as saved, and nothing of the files is left.
    std::this_thread::sleep_for(1s);
    const nlohmann::json log = driver.send("notice-log").value;
    for (const auto& text : log) {
        EXPECT_EQ(text.get<std::string>().find("was saved"), std::string::npos) << log;
        EXPECT_EQ(text.get<std::string>().find("were saved"), std::string::npos) << log;
    }
    EXPECT_EQ(names_in(env.downloads()), std::set<std::string>{});
    x.close(window);
    EXPECT_EQ(driver.process().wait(60s), 0) << driver.process().stderr_text();
}

INSTANTIATE_TEST_SUITE_P(
    Disks, DiskFailures,
    testing::Values(DiskFailure{"RefusedWrites", "--refuse-writes-in", "No space left on device",
                                "Free some space there, then save again."},
                    DiskFailure{"RefusedFlushes", "--refuse-flushes-in", "Input/output error",
                                "Fix the cause, then save again."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tansy::test
