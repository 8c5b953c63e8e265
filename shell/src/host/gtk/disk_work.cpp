/*
 * Each run() puts its two functions in a heap-allocated Job owned by a GTask: a worker thread
 * executes the first, then the task's callback executes the second. Jobs share the State, so one
 * still running can outlive the DiskWork.
 */
#include "disk_work.hpp"

#include "gobject.hpp"

#include <gio/gio.h>

#include <utility>

namespace tansy::gtk {
namespace {

struct Task {
    std::function<void()> work;
    std::function<void()> done;
    std::exception_ptr fault;
};

}  // namespace

DiskWork::DiskWork(CallbackGuard& guard) : m_state(std::make_shared<State>(guard)) {}

DiskWork::~DiskWork() {
    m_state->alive = false;
}

void DiskWork::run(std::function<void()> work, std::function<void()> done) {
    {
        // Counted before the thread starts, so a wait_for() right after run() includes this job.
        const std::lock_guard lock(m_state->mutex);
        ++m_state->running;
    }
    struct Job {
        std::shared_ptr<State> state;
        Task task;
    };
    auto job = std::make_unique<Job>(Job{m_state, {std::move(work), std::move(done), {}}});
    const auto task = GObjectPtr<GTask>::adopt(g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
            // Tested before the guard is touched, since State holds it by reference.
            if (!job->state->alive) return;
            job->state->guard.run([job] {
                if (job->task.fault) std::rethrow_exception(job->task.fault);
                job->task.done();
            });
        },
        nullptr));
    g_task_set_task_data(task.get(), job.release(),
                         [](gpointer job) { std::unique_ptr<Job>(static_cast<Job*>(job)); });
    g_task_run_in_thread(task.get(), [](GTask* task, gpointer, gpointer data, GCancellable*) {
        auto* job = static_cast<Job*>(data);
        try {
            job->task.work();
        } catch (...) {
            // An exception must not unwind into GLib's C code, so it is kept and rethrown inside
            // the guard.
            job->task.fault = std::current_exception();
        }
        {
            const std::lock_guard lock(job->state->mutex);
            --job->state->running;
        }
        // Waiters wake before `done` has run.
        job->state->idle.notify_all();
        g_task_return_boolean(task, TRUE);
    });
}

bool DiskWork::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_state->mutex);
    return m_state->idle.wait_for(lock, limit, [this] { return m_state->running == 0; });
}

}  // namespace tansy::gtk
