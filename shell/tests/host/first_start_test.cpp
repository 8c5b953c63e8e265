// A user's first start: a home the program, the toolkit and the graphics driver have never
// written to, so that nothing is taken from a cache. Run unsanitized too: the sanitizers'
// quarantine keeps freed memory as it was, which hides a read of it that a plain build crashes on.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tansy::test {
namespace {

namespace fs = std::filesystem;

// The program shows its window with the page painted, and ends with 0 once the window is closed.
void shows_the_page_and_closes(Process& program, XClient& x, const std::string& which) {
    std::optional<XWindow> window;
    eventually(
        [&] {
            if (const std::vector<XWindow> windows = x.windows_of(program.pid());
                !windows.empty()) {
                window = windows.front();
            }
            return window || program.wait(0ms);
        },
        60s);
    ASSERT_TRUE(window) << which << ": no window; ended with " << program.wait(0ms).value_or(-1)
                        << ": " << program.stderr_text();
    // The page's background starts at its darkest brown in the top left corner.
    const Geometry geometry = x.geometry(*window);
    EXPECT_TRUE(
        eventually([&] { return x.pixel(geometry.x + 1, geometry.y + 1) == 0x1a0800; }, 60s))
        << which;
    x.close(*window);
    EXPECT_EQ(program.wait(30s), 0) << which << ": " << program.stderr_text();
}

TEST(FirstStart, EachNewHomeShowsThePageAndClosesWith0) {
    VirtualDisplay display;
    XClient x{display.name()};
    for (int home = 0; home < 3; ++home) {
        ProgramEnv env{display};
        ASSERT_TRUE(fs::is_empty(env.home.path() / ".cache"));
        Process program({program_path().string()}, env.vars);
        shows_the_page_and_closes(program, x, "home " + std::to_string(home));
    }
}

struct Account {
    std::string name;
    unsigned uid = 0;
    unsigned gid = 0;
    std::string home;
};

// The account `name` as the system at `root` lists it.
std::optional<Account> account(const fs::path& root, const std::string& name) {
    std::ifstream passwd(root / "etc/passwd");
    for (std::string line; std::getline(passwd, line);) {
        std::vector<std::string> fields;
        std::stringstream parts(line);
        for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
        if (fields.size() >= 6 && fields[0] == name) {
            return Account{name, static_cast<unsigned>(std::stoul(fields[2])),
                           static_cast<unsigned>(std::stoul(fields[3])), fields[5]};
        }
    }
    return std::nullopt;
}

// The Debian package on another system, as its user gets it: installed there with apt, which
// brings in what it needs, and started by an account that has never started it, as a desktop
// session starts a program. scripts/debian13 try-package gives the system and the account.
TEST(InstalledPackage, ANewUsersFirstStartShowsThePageAndClosesWith0) {
    const char* root = std::getenv("TANSY_TEST_INSTALLED_ROOT");
    const char* name = std::getenv("TANSY_TEST_INSTALLED_USER");
    if (!root || !name) GTEST_SKIP() << "no system with the package (scripts/debian13 try-package)";
    const std::optional<Account> user = account(root, name);
    ASSERT_TRUE(user) << "no account " << name << " in " << root;
    ASSERT_FALSE(fs::exists(fs::path(root) / user->home.substr(1) / ".cache"));
    // The per-session folder, as the login manager makes it.
    const std::string runtime = "/run/user/" + std::to_string(user->uid);
    const fs::path runtime_there = fs::path(root) / runtime.substr(1);
    fs::create_directories(runtime_there);
    ASSERT_EQ(::chown(runtime_there.c_str(), user->uid, user->gid), 0);
    fs::permissions(runtime_there, fs::perms::owner_all);

    VirtualDisplay display;
    XClient x{display.name()};
    // The system is made the program's whole world, its root that of a mount namespace of its own,
    // as on a machine that runs it: a process in a chroot may make no user namespace, which the
    // engine's sandbox makes for an account that is not root.
    const std::string enter =
        "cd \"$1\" && /usr/sbin/pivot_root . mnt && /usr/bin/umount -l /mnt && "
        "exec /usr/bin/setpriv --reuid=\"$2\" --regid=\"$3\" --init-groups -- /usr/bin/tansyfold";
    Process program({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                     enter, "sh", root, std::to_string(user->uid), std::to_string(user->gid)},
                    {{"HOME", user->home},
                     {"USER", user->name},
                     {"LOGNAME", user->name},
                     {"SHELL", "/bin/bash"},
                     {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                     {"LANG", "C.UTF-8"},
                     {"DISPLAY", display.name()},
                     {"XDG_RUNTIME_DIR", runtime}});
    shows_the_page_and_closes(program, x, "the installed program");
}

}  // namespace
}  // namespace tansy::test
