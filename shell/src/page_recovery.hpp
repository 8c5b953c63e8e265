// What a host does when the web engine's process that runs the page ends under it (a crash, the
// system reclaiming memory): load the page again and say so, unless the page keeps dying, in which
// case reloading would only loop and the user is told to restart the program. A page that merely
// does not answer for a while (a long script, a busy system) has not stopped: it is left alone
// unless the user chooses otherwise. Both hosts follow these rules and say these words.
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
    // What the user is told when the page could not be loaded again at all (its engine could not
    // be started anew).
    static std::string cannot_load_again_message();

  private:
    std::deque<Clock::time_point> m_stops;  // within kWindow of the latest
    bool m_given_up = false;
};

// A spell in which the engine says the page does not answer, often again and again while it
// lasts. Waiting is the default: nothing is reloaded and nothing counts as a stop. The user is
// offered once per spell to wait or to reload now, and the offer goes when the page answers.
class PageHang {
  public:
    // The engine says the page does not answer. True when the offer is to be shown now: at the
    // first word of a spell, never again within it.
    bool not_answering();
    // The spell is over: the page answers again, or it was reloaded or stopped (a page that still
    // does not answer afterwards starts a spell of its own). True when the offer was still
    // showing and is to be taken away.
    bool answering();
    // The user chose to wait, which takes the offer away for the rest of the spell.
    void wait();
    bool offered() const { return m_state == State::offered; }

    // The offer's words and its two choices, in the user's language.
    static std::string message();
    static std::string wait_label();
    static std::string reload_label();

  private:
    enum class State { answering, offered, waiting };
    State m_state = State::answering;
};

}  // namespace tansy
