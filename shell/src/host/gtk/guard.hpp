// Keeps exceptions out of GLib's C frames: a fault in a callback is held, the event loop is
// asked to stop, and the fault is raised again once the loop has returned.
#pragma once

#include <exception>
#include <functional>
#include <utility>

namespace tansy::gtk {

class CallbackGuard {
  public:
    explicit CallbackGuard(std::function<void()> stop_loop) : m_stop_loop(std::move(stop_loop)) {}

    template <typename Action>
    void run(Action&& action) noexcept {
        try {
            std::forward<Action>(action)();
        } catch (...) {
            if (!m_fault) m_fault = std::current_exception();
            m_stop_loop();
        }
    }

    // Runs `action` and returns its result, or `fallback` after a fault.
    template <typename Result, typename Action>
    Result run_or(Result fallback, Action&& action) noexcept {
        Result result = fallback;
        run([&] { result = std::forward<Action>(action)(); });
        return result;
    }

    void rethrow_held_fault() const {
        if (m_fault) std::rethrow_exception(m_fault);
    }

  private:
    std::function<void()> m_stop_loop;
    std::exception_ptr m_fault;
};

}  // namespace tansy::gtk
