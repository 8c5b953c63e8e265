// What a host does when the web engine's process that runs the page ends under it (a crash, the
// system reclaiming memory): load the page again and say so, unless the page keeps dying, in which
// case reloading would only loop and the user is told to restart the program. Both hosts follow
// these rules and say these words.
#pragma once

#include <chrono>
#include <deque>
#include <string>

namespace tansy {

class PageRecovery {
  public:
    using Clock = std::chrono::steady_clock;

    // The page is given up on when it stops this many times within kWindow.
    static constexpr int kStopsToGiveUp = 3;
    static constexpr Clock::duration kWindow = std::chrono::minutes(1);

    enum class Action { reload, give_up };

    // The engine's process for the page ended at `now`; what to do about it. Once given up, it
    // stays given up.
    Action page_stopped(Clock::time_point now);

    // What the user is told after `action`, in the user's language.
    static std::string message(Action action);

  private:
    std::deque<Clock::time_point> m_stops;  // within kWindow of the latest
    bool m_given_up = false;
};

}  // namespace tansy
