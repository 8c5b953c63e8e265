/*
 * Runs callbacks on the thread that made the object, after a delay or after work on a detached
 * thread. Both kinds wait in `m_waiting` under an id, which a window message brings back to `run`.
 * Workers share just the mailbox with the object, its mutex guarding the window handle and the
 * count of running work. That thread has to dispatch messages, in its own loop or in `run_until`,
 * or no callback runs.
 */
#include "thread_tasks.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace tansy::win32 {
namespace {

constexpr wchar_t kTasksClass[] = L"tansyfold-tasks";
constexpr UINT kWorkDone = WM_APP + 20;

}  // namespace

ThreadTasks::ThreadTasks(FaultHolder& faults)
    : m_faults(faults), m_mailbox(std::make_shared<Mailbox>()) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW tasks_class{};
    tasks_class.cbSize = sizeof tasks_class;
    tasks_class.lpfnWndProc = &ThreadTasks::procedure;
    tasks_class.hInstance = instance;
    tasks_class.lpszClassName = kTasksClass;
    // The class is registered once per process, so a second object finds it there and uses it.
    if (!RegisterClassExW(&tasks_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw SetupError("cannot register the task window's class");
    }
    m_window = CreateWindowExW(0, kTasksClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                               nullptr);
    if (!m_window) {
        throw SetupError("cannot make the task window: error " + std::to_string(GetLastError()));
    }
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_mailbox->window = m_window;
}

ThreadTasks::~ThreadTasks() {
    {
        // Under the lock a worker either posts before the handle is cleared or sees null and posts
        // nothing. Work still running is not waited for; its share of the mailbox keeps that
        // alive.
        const std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->window = nullptr;
    }
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    DestroyWindow(m_window);
}

ThreadTasks::Id ThreadTasks::after(std::chrono::milliseconds delay, std::function<void()> then) {
    const Id id = ++m_last_id;
    m_waiting.emplace(id, std::move(then));
    if (!SetTimer(m_window, static_cast<UINT_PTR>(id), static_cast<UINT>(delay.count()), nullptr)) {
        m_waiting.erase(id);
        throw std::runtime_error("cannot set a timer: error " + std::to_string(GetLastError()));
    }
    return id;
}

void ThreadTasks::cancel(Id id) {
    // An id of 0, or one that has run, does nothing. For background work this drops the callback,
    // while the work itself goes on.
    if (m_waiting.erase(id) > 0) KillTimer(m_window, static_cast<UINT_PTR>(id));
}

ThreadTasks::Id ThreadTasks::in_background(std::function<void()> work, std::function<void()> then) {
    const Id id = ++m_last_id;
    m_waiting.emplace(id, std::move(then));
    {
        // Counted before the thread starts, so `working` cannot miss it; the catch below takes it
        // back if no thread could be made.
        const std::lock_guard lock(m_mailbox->mutex);
        ++m_mailbox->working;
    }
    try {
        std::thread([mailbox = m_mailbox, work = std::move(work), id] {
            // A fault may not end the program from here; `then` finds the work undone.
            try {
                work();
            } catch (...) {
            }
            // The count falls before `then` has run, so a caller of `run_until` that needs the
            // callback's effect must test for that too.
            const std::lock_guard lock(mailbox->mutex);
            --mailbox->working;
            if (mailbox->window) PostMessageW(mailbox->window, kWorkDone, id, 0);
        }).detach();
    } catch (...) {
        m_waiting.erase(id);
        const std::lock_guard lock(m_mailbox->mutex);
        --m_mailbox->working;
        throw;
    }
    return id;
}

bool ThreadTasks::working() const {
    const std::lock_guard lock(m_mailbox->mutex);
    return m_mailbox->working > 0;
}

bool ThreadTasks::run_until(const std::function<bool()>& done, std::chrono::milliseconds within) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(within.count());
    std::optional<int> quit;
    while (!done()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        MSG message{};
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // A worker's end comes as a message; the wait is short so that `done` is looked at
            // again soon for anything else.
            MsgWaitForMultipleObjects(0, nullptr, FALSE,
                                      static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 50)),
                                      QS_ALLINPUT);
            continue;
        }
        if (message.message == WM_QUIT) {
            // Taking the quit message off the queue would hide it from the outer loop, so its code
            // is kept and posted again at the end.
            if (!quit) quit = static_cast<int>(message.wParam);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (quit) PostQuitMessage(*quit);
    return done();
}

void ThreadTasks::run(Id id) {
    const auto found = m_waiting.find(id);
    if (found == m_waiting.end()) return;
    // Moved out and erased before the call, since the callback may itself add or cancel tasks and
    // so change the map.
    std::function<void()> then = std::move(found->second);
    m_waiting.erase(found);
    m_faults.run(then);
}

LRESULT CALLBACK ThreadTasks::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* tasks = reinterpret_cast<ThreadTasks*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (tasks && message == WM_TIMER) {
        // Windows timers repeat until killed; this makes each one fire once.
        KillTimer(window, wparam);
        tasks->run(static_cast<Id>(wparam));
        return 0;
    }
    if (tasks && message == kWorkDone) {
        tasks->run(static_cast<Id>(wparam));
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tansy::win32
