// The program under repetition: many starts and closes in a row, and many page requests through
// the real web view.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

namespace tansy::test {
namespace {

namespace fs = std::filesystem;

// Every regular file below `root` with its size and modification time.
std::map<fs::path, std::pair<std::uintmax_t, fs::file_time_type>> files_below(
    const fs::path& root) {
    std::map<fs::path, std::pair<std::uintmax_t, fs::file_time_type>> files;
    for (const auto& entry :
         fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
        std::error_code error;
        if (entry.is_regular_file(error)) {
            files[entry.path()] = {entry.file_size(error), entry.last_write_time(error)};
        }
    }
    return files;
}

class Stress : public testing::Test {
  protected:
    VirtualDisplay display;
    ProgramEnv env{display};
    XClient x{display.name()};
};

TEST_F(Stress, FiftyStartsAndClosesEachEndCleanly) {
    const fs::path home = env.home.path();
    // The program writes nothing of its own; what it may leave are the engine's folders and the
    // downloads. Two shared folders of the platform are written by the libraries underneath
    // whichever program uses them: the graphics driver's shader cache (a folder of files in
    // Debian 12's Mesa, a database in Debian 13's), and the web engine's sandbox records in the
    // per-session runtime folder (a tmpfs outside tests).
    const std::vector<fs::path> allowed = {home / ".local/share/org.tansyfold.inventory",
                                           home / ".cache/org.tansyfold.inventory",
                                           env.downloads(),
                                           home / ".cache/mesa_shader_cache",
                                           home / ".cache/mesa_shader_cache_db",
                                           home / "runtime/.flatpak"};
    const auto before = files_below(home);

    for (int run = 0; run < 50; ++run) {
        Process program({program_path().string()}, env.vars);
        const auto window = x.wait_window(program.pid());
        ASSERT_TRUE(window) << "run " << run << ": " << program.stderr_text();
        // Closed once the page has painted: its background's darkest corner.
        const Geometry geometry = x.geometry(*window);
        ASSERT_TRUE(
            eventually([&] { return x.pixel(geometry.x + 1, geometry.y + 1) == 0x1a0800; }, 60s))
            << "run " << run;
        x.close(*window);
        ASSERT_EQ(program.wait(30s), 0) << "run " << run << ": " << program.stderr_text();
        // The web engine's processes have gone before the program ends.
        EXPECT_EQ(program.group_members(), std::vector<pid_t>{}) << "run " << run;
    }

    for (const auto& [path, stamp] : files_below(home)) {
        const auto old = before.find(path);
        if (old != before.end() && old->second == stamp) continue;
        const bool inside =
            std::any_of(allowed.begin(), allowed.end(), [&](const fs::path& folder) {
                const auto relative = path.lexically_relative(folder);
                return !relative.empty() && *relative.begin() != "..";
            });
        EXPECT_TRUE(inside) << "written outside the engine's folders: " << path;
    }
}

TEST_F(Stress, TwoHundredPageRequestsGiveIdenticalBytes) {
    std::ifstream in(TANSY_PAGE_FILE, std::ios::binary);
    const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Driver driver(env);
    driver.wait_load();
    const nlohmann::json result = driver.js(R"(
        const bodies = [];
        for (let i = 0; i < 200; ++i) {
            const response = await fetch(i % 2 ? '/index.html' : '/?request=' + i);
            bodies.push(new Uint8Array(await response.arrayBuffer()));
        }
        const same = bodies.every(body => body.length === bodies[0].length &&
                                          body.every((byte, i) => byte === bodies[0][i]));
        return {same, count: bodies.length, first: new TextDecoder().decode(bodies[0])};)");
    EXPECT_EQ(result["count"], 200);
    EXPECT_EQ(result["same"], true);
    EXPECT_TRUE(result["first"] == page);
}

}  // namespace
}  // namespace tansy::test
