/*
 * Decides what follows when the page stops or hangs, and words the notices; reloading and showing
 * them is left to the caller. PageRecovery counts recent stops, while PageHang tracks one hang so
 * that it is offered to the user once.
 */
#include "page_recovery.hpp"

#include "translation.hpp"

namespace tansy {

PageRecovery::Action PageRecovery::page_stopped(Clock::time_point now) {
    while (!m_stops.empty() && now - m_stops.front() >= kWindow) m_stops.pop_front();
    m_stops.push_back(now);
    // Stays set: even after old stops have left the window, later calls still give up.
    if (static_cast<int>(m_stops.size()) >= kStopsToGiveUp) m_given_up = true;
    return m_given_up ? Action::give_up : Action::reload;
}

std::string PageRecovery::message(Action action) {
    if (action == Action::reload) {
        return tr(
            "The page stopped unexpectedly and was loaded again. Choose your files again: "
            "changes that were not saved are lost.");
    }
    // Count and time are spelled out here, so kStopsToGiveUp and kWindow must change together with
    // this text.
    return tr(
        "The page stopped unexpectedly three times within a minute and was not loaded "
        "again. Close tansyfold and start it again; changes that were not saved are lost.");
}

std::string PageRecovery::cannot_load_again_message() {
    return tr(
        "The page stopped unexpectedly and could not be loaded again. Close tansyfold and start "
        "it again; changes that were not saved are lost.");
}

// Repeated reports return false while offered or waiting, until answering() resets the state.
bool PageHang::not_answering() {
    if (m_state != State::answering) return false;
    m_state = State::offered;
    return true;
}

// True only if the offer was still open; after wait() it returns false.
bool PageHang::answering() {
    const bool was_offered = m_state == State::offered;
    m_state = State::answering;
    return was_offered;
}

void PageHang::wait() {
    if (m_state == State::offered) m_state = State::waiting;
}

std::string PageHang::message() {
    return tr(
        "The page is not responding. You can wait for it, or reload it now: changes that were "
        "not saved are then lost.");
}

std::string PageHang::wait_label() {
    return tr("Wait");
}

std::string PageHang::reload_label() {
    return tr("Reload now");
}

}  // namespace tansy
