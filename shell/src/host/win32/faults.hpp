// How the Windows host fails: creation with a message of its own (SetupError), anything later with
// the fault held until the message loop has returned, and never an exception through the system's
// or the engine's frames.
#pragma once

#include "com.hpp"
#include "startup.hpp"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace tansy::win32 {

inline std::string hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// Creation fails with its own message; a failure in a handler is a fault like any other.
inline void check_setup(HRESULT result, const char* what) {
    if (FAILED(result)) throw SetupError(std::string(what) + " failed: " + hex(result));
}

inline void check(HRESULT result, const char* what) {
    if (FAILED(result)) throw std::runtime_error(std::string(what) + " failed: " + hex(result));
}

// Keeps exceptions out of the system's and the engine's frames: the first fault is held, the
// loop is asked to stop, and run_web_view_host raises the fault again once the loop has returned.
class FaultHolder {
  public:
    template <typename Action>
    void run(Action&& action) noexcept {
        try {
            std::forward<Action>(action)();
        } catch (...) {
            hold(std::current_exception());
        }
    }

    void hold(std::exception_ptr fault) noexcept {
        if (m_fault) return;
        m_fault = std::move(fault);
        PostQuitMessage(kExitFatal);
    }
    bool holds() const { return static_cast<bool>(m_fault); }
    void rethrow() const {
        if (m_fault) std::rethrow_exception(m_fault);
    }

  private:
    std::exception_ptr m_fault;
};

// An event handler whose body runs under `faults`: a fault it throws is held, and the engine is
// answered with a failure.
template <typename Interface, typename Body>
ComPtr<Interface> guarded_handler(FaultHolder& faults, Body body) {
    return make_handler<Interface>([&faults, body = std::move(body)](auto... arguments) {
        HRESULT result = E_FAIL;
        faults.run([&] {
            body(arguments...);
            result = S_OK;
        });
        return result;
    });
}

}  // namespace tansy::win32
