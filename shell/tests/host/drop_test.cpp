// Files dropped on the window from another program, whatever they are: a file of any size the
// file chooser takes reaches the page whole while the window keeps answering, and what is not a
// file, or cannot be read, is left alone and named in the bar with the reason, in the user's
// language.
#include "page_fixture.hpp"
#include "translation.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

namespace tansy::test {
namespace {

namespace fs = std::filesystem;

using Drops = PageTest;

// A sparse file of `size` bytes, zeros but for the money field and "tail" in its last bytes, so
// that the page shows where its bytes came from and a short or shifted copy shows.
void write_large_save(const fs::path& path, std::uint64_t size, std::int32_t money) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string field(4, '\0');
    write_i32(field, 0, money);
    EXPECT_EQ(::pwrite(fd, field.data(), field.size(), 0x148), 4);
    EXPECT_EQ(::pwrite(fd, "tail", 4, static_cast<off_t>(size - 4)), 4);
    ::close(fd);
}

// The highest the process's resident memory has been, in MiB.
std::uint64_t peak_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) / 1024;
    }
    return 0;
}

// Asks the window for its title, which only its event loop answers, until `done` holds: each
// answer must come within a few seconds, however busy the rest of the program is.
template <typename Done>
bool answers_until(Driver& driver, Done done, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        const Reply title = driver.send("title", 10s);
        EXPECT_EQ(title.value, "tansy1");
        if (done()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return done();
}

// One after the other, so that only one page holds a large file at a time.
TEST_F(Drops, AFileOfAnySizeTheChooserTakesReachesThePageWholeWhileTheWindowAnswers) {
    for (const std::uint64_t mib : {100, 512, 2048}) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        const std::uint64_t size = mib << 20;
        const auto money = static_cast<std::int32_t>(mib * 1000 + 7);
        const fs::path big = saves() / "Key.sav";
        write_large_save(big, size, money);
        Driver driver(env);
        const XWindow window = open(driver);
        const std::uint64_t before = peak_mib(driver.process().pid());
        drop_onto_the_page(driver, window, {big});

        EXPECT_TRUE(answers_until(
            driver,
            [&] {
                return driver.js("return document.getElementById('money').value;") ==
                       std::to_string(money);
            },
            240s));
        EXPECT_EQ(driver.js("return [savData.length, "
                            "new TextDecoder().decode(savData.subarray(-4))];"),
                  (nlohmann::json{size, "tail"}));
        // The window's process reads none of it: the engine reads the file where the page reads
        // it. A copy of its own would be the file's size again at least.
        EXPECT_LT(peak_mib(driver.process().pid()) - before, mib / 2 + 300);
        x.close(window);
        EXPECT_EQ(driver.process().wait(60s), 0) << driver.process().stderr_text();
    }
}

// Beside the two saves: a FIFO and a link to a device named as saves, a folder, and a file that
// nobody may read, each with the English pattern of what the bar says of it.
struct LeftOut {
    fs::path path;
    const char* told;
};

class DropsLeftOut : public Drops {
  protected:
    std::vector<LeftOut> plant() {
        const fs::path fifo = saves() / "x.sav";
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        fs::create_symlink("/dev/zero", saves() / "zero.sav");
        fs::create_directory(saves() / "old saves");
        write_file(saves() / "locked.sav", "not for this user");
        fs::permissions(saves() / "locked.sav", fs::perms::none);
        return {
            {fifo, "{file} was not opened: it is a pipe or a socket, not a file."},
            {saves() / "zero.sav", "{file} was not opened: it is a device, not a file."},
            {saves() / "old saves",
             "{file} was not opened: it is a folder. Drop the files themselves."},
            {saves() / "locked.sav", "{file} could not be read: {reason}."},
        };
    }

    // What the bar says of `left_out`, each sentence as the program's catalogue for its user
    // gives it, with the system's reason in the language of `locale`.
    static std::string told(Driver& driver, const std::vector<LeftOut>& left_out,
                            const char* locale) {
        const locale_t loc = newlocale(LC_ALL_MASK, locale, nullptr);
        EXPECT_NE(loc, nullptr) << locale << " is not generated here; scripts/setup generates it";
        const std::string denied = loc ? strerror_l(EACCES, loc) : "";
        if (loc) freelocale(loc);
        std::string text;
        for (const LeftOut& item : left_out) {
            const Reply pattern = driver.send("translate " + nlohmann::json(item.told).dump());
            EXPECT_TRUE(pattern.ok) << pattern.value;
            if (!text.empty()) text += ' ';
            text += fill(pattern.value.get<std::string>(),
                         {{"file", item.path.filename().string()}, {"reason", denied}});
        }
        return text;
    }

    // Drops the two saves with `left_out` between them; returns the bar's problem.
    std::string drop_with_the_saves(Driver& driver, const std::vector<LeftOut>& left_out) {
        const XWindow window = open(driver);
        std::vector<fs::path> files{saves() / "Key.sav"};
        for (const LeftOut& item : left_out) files.push_back(item.path);
        files.push_back(saves() / "user.dat");
        drop_onto_the_page(driver, window, files);

        // Neither the FIFO nor the device holds the window, nor keeps the saves from the page.
        EXPECT_TRUE(answers_until(
            driver,
            [&] {
                return driver.js(
                           "return document.getElementById('editorSection').classList"
                           ".contains('visible');") == true;
            },
            60s));
        EXPECT_EQ(driver.js("return [document.getElementById('money').value,"
                            "document.getElementById('level').value, savData.length,"
                            "datData.length];"),
                  (nlohmann::json{std::to_string(read_i32(key_sav, 0x148)),
                                  std::to_string(read_i32(user_dat, 0x0c)), key_sav.size(),
                                  user_dat.size()}));
        nlohmann::json notices;
        EXPECT_TRUE(eventually([&] {
            notices = driver.send("notices").value;
            return notices["messages"].size() == 1;
        })) << notices;
        EXPECT_EQ(notices["messages"][0]["kind"], "problem");
        return notices["text"];
    }
};

TEST_F(DropsLeftOut, WhatIsNotAReadableFileIsLeftOutAndTheBarSaysWhichAndWhy) {
    const std::vector<LeftOut> left_out = plant();
    // Run as root, the program could read the file nobody may; it is held to the permissions.
    Driver driver(env, {"--without-file-override"});
    EXPECT_EQ(drop_with_the_saves(driver, left_out),
              "x.sav was not opened: it is a pipe or a socket, not a file. zero.sav was not "
              "opened: it is a device, not a file. old saves was not opened: it is a folder. Drop "
              "the files themselves. locked.sav could not be read: Permission denied.");
}

TEST_F(DropsLeftOut, TheBarSaysItInTheUsersLanguage) {
    constexpr const char* kKorean = "ko_KR.UTF-8";
    env.vars["LANG"] = kKorean;
    env.vars["LANGUAGE"] = "ko";
    const std::vector<LeftOut> left_out = plant();
    Driver driver(env, {"--without-file-override"});
    for (const LeftOut& item : left_out) {
        EXPECT_NE(driver.send("translate " + nlohmann::json(item.told).dump()).value, item.told)
            << "po/ko.po has no translation of it";
    }
    EXPECT_EQ(drop_with_the_saves(driver, left_out), told(driver, left_out, kKorean));
}

}  // namespace
}  // namespace tansy::test
