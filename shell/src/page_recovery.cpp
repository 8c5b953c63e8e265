#include "page_recovery.hpp"

#include "translation.hpp"

namespace tansy {

PageRecovery::Action PageRecovery::page_stopped(Clock::time_point now) {
    while (!m_stops.empty() && now - m_stops.front() >= kWindow) m_stops.pop_front();
    m_stops.push_back(now);
    if (static_cast<int>(m_stops.size()) >= kStopsToGiveUp) m_given_up = true;
    return m_given_up ? Action::give_up : Action::reload;
}

std::string PageRecovery::message(Action action) {
    if (action == Action::reload) {
        return tr(
            "The page stopped unexpectedly and was loaded again. Choose your files again: "
            "changes that were not saved are lost.");
    }
    return tr(
        "The page stopped unexpectedly three times within a minute and was not loaded "
        "again. Close tansyfold and start it again; changes that were not saved are lost.");
}

}  // namespace tansy
