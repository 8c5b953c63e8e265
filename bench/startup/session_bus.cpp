/*
 * Starts a dbus-daemon for an account, then makes one call over it that brings up the
 * accessibility bus, all inside the constructor. Once that returns, the address is ready for
 * clients, and the destructor stops the daemon. One environment map serves both spawned commands,
 * with the bus address added between them.
 */
#include "session_bus.hpp"

#include "common.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <vector>

namespace startup_bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Does nothing for an account without a uid: the folders then stay with the user who runs the
// benchmark.
void own(const fs::path& path, const Account& account) {
    if (account.uid && chown(path.c_str(), *account.uid, account.gid) != 0) {
        fail("chown " + path.string());
    }
}

}  // namespace

SessionBus::SessionBus(const Account& account, const fs::path& folder) {
    const fs::path runtime = folder / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    own(folder, account);
    own(runtime, account);
    std::map<std::string, std::string> env = {{"HOME", folder.string()},
                                              {"XDG_RUNTIME_DIR", runtime.string()}};
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;

    std::vector<std::string> argv = account.prefix();
    // --nofork keeps the daemon from detaching from m_daemon, and --print-address=1 writes its
    // address to standard output, where the read below waits for it.
    for (const char* arg : {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}) {
        argv.emplace_back(arg);
    }
    m_daemon = Child::spawn(argv, env, true, folder / "dbus-daemon.err");
    const std::optional<std::string> address = m_daemon.read_line(10s);
    if (!address || address->empty()) {
        // A destructor does not run for an object whose constructor threw, so the daemon is
        // stopped here before failing.
        m_daemon.stop();
        fail("the session bus did not start");
    }
    m_address = *address;

    // The accessibility bus's launcher is started through the bus, by the first call on it; a
    // session makes that call at login, so that no program pays for it at its start.
    env["DBUS_SESSION_BUS_ADDRESS"] = m_address;
    argv = account.prefix();
    for (const char* arg : {"/usr/bin/dbus-send", "--session", "--print-reply",
                            "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"}) {
        argv.emplace_back(arg);
    }
    Child call = Child::spawn(argv, env, true, folder / "dbus-send.err");
    std::optional<std::string> reply;
    // Reads on past a match until no line comes; the reply's other lines, such as its header, lack
    // "unix:" and are passed over.
    while (const auto line = call.read_line(10s)) {
        if (line->find("unix:") != std::string::npos) reply = line;
    }
    call.stop();
    if (!reply) {
        m_daemon.stop();
        fail("the accessibility bus did not start on the session bus");
    }
}

SessionBus::~SessionBus() {
    m_daemon.stop();
}

}  // namespace startup_bench
