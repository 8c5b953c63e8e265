// A desktop session's bus for the candidates: a user's programs start on a session that already
// runs a session bus and, from login on, the accessibility bus beside it.
#pragma once

#include "process.hpp"

#include <filesystem>
#include <string>

namespace startup_bench {

class SessionBus {
  public:
    // A session bus of `account`'s own, with its folders under `folder`, and the accessibility
    // bus started on it as a session starts it at login. Fails when either does not come up.
    SessionBus(const Account& account, const std::filesystem::path& folder);
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    // The bus goes, and the accessibility bus's launcher, which watches it, with it.
    ~SessionBus();

    const std::string& address() const { return m_address; }

  private:
    Child m_daemon;
    std::string m_address;
};

}  // namespace startup_bench
