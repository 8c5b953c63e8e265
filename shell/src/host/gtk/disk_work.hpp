// Work that may wait on the disk (creating, writing, flushing and naming files), done on GLib's
// worker threads so that the window keeps answering, with its outcome handed back to the main
// thread.
#pragma once

#include "guard.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace tansy::gtk {

class DiskWork {
  public:
    explicit DiskWork(CallbackGuard& guard);
    // Outcomes not yet handed back are dropped. Work still running is not waited for (a disk that
    // hangs, or an open that waits on a FIFO, would hold the program's exit): it touches only
    // what it holds itself, and ends on its own.
    ~DiskWork();
    DiskWork(const DiskWork&) = delete;
    DiskWork& operator=(const DiskWork&) = delete;

    // Runs `work` on a worker thread, then `done` on the main thread, unless this DiskWork is
    // gone by then. A fault thrown by `work` or `done` goes to the guard.
    void run(std::function<void()> work, std::function<void()> done);
    // Blocks until no work runs, or `limit` has passed: whether no work runs. What the work wrote
    // is visible to the caller afterwards.
    bool wait_for(std::chrono::milliseconds limit);

  private:
    struct State {
        explicit State(CallbackGuard& guard) : guard(guard) {}
        CallbackGuard& guard;
        std::mutex mutex;
        std::condition_variable idle;
        int running = 0;
        bool alive = true;  // read and written on the main thread only
    };
    std::shared_ptr<State> m_state;
};

}  // namespace tansy::gtk
