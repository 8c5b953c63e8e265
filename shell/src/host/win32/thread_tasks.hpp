// Work for the window's thread that does not run now: callbacks after a delay, and disk work run
// on a thread of its own whose outcome comes back to the window's thread. A folder on a network
// share that went away can hold a call for many seconds; the window must go on meanwhile.
#pragma once

#include "faults.hpp"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tansy::win32 {

class ThreadTasks {
  public:
    using Id = std::uint64_t;

    // Callbacks run under `faults`, on the thread that makes this.
    explicit ThreadTasks(FaultHolder& faults);
    // What has not run yet never runs. Work still running on its own thread finishes there and
    // is forgotten: nothing waits for it here (see run_until).
    ~ThreadTasks();
    ThreadTasks(const ThreadTasks&) = delete;
    ThreadTasks& operator=(const ThreadTasks&) = delete;

    // Runs `then` once `delay` has passed.
    Id after(std::chrono::milliseconds delay, std::function<void()> then);
    // `then` of `after` or `in_background` will not run.
    void cancel(Id id);
    // Runs `work` on a thread of its own, then `then` on this thread. `work` shares nothing with
    // this thread but what it owns through its captures.
    Id in_background(std::function<void()> work, std::function<void()> then);
    // Some work of in_background is still running on its own thread.
    bool working() const;

    // Runs the thread's messages, all of them (the engine's too), until `done` holds or `within`
    // has passed; whether `done` holds. A quit message that comes meanwhile goes back on the
    // queue for the loop it was meant for.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds within);

  private:
    struct Mailbox {
        std::mutex mutex;
        HWND window = nullptr;  // none once this is gone
        int working = 0;        // threads of in_background not done yet
    };
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run(Id id);

    FaultHolder& m_faults;
    HWND m_window = nullptr;
    std::shared_ptr<Mailbox> m_mailbox;
    std::map<Id, std::function<void()>> m_waiting;
    Id m_last_id = 0;
};

}  // namespace tansy::win32
