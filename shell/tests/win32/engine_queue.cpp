/*
 * Runs work later on the thread that made the queue, through a message-only window, so nothing
 * runs unless that thread pumps messages. Immediate work waits in order with one window message
 * per entry; delayed work waits under its timer's id.
 */
#include "engine_double.hpp"

namespace tansy::win32::testing {
namespace {

constexpr UINT kRunWork = WM_APP + 7;
constexpr wchar_t kQueueClass[] = L"tansy-test-engine-queue";

}  // namespace

Queue::Queue() {
    WNDCLASSEXW queue_class{};
    queue_class.cbSize = sizeof queue_class;
    queue_class.lpfnWndProc = &Queue::procedure;
    queue_class.hInstance = GetModuleHandleW(nullptr);
    queue_class.lpszClassName = kQueueClass;
    RegisterClassExW(&queue_class);
    m_window = CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Queue::~Queue() {
    DestroyWindow(m_window);
}

void Queue::post(std::function<void()> work) {
    m_work.push_back(std::move(work));
    PostMessageW(m_window, kRunWork, 0, 0);
}

void Queue::post_after(UINT milliseconds, std::function<void()> work) {
    const UINT_PTR timer = ++m_last_timer;
    m_later.emplace(timer, std::move(work));
    SetTimer(m_window, timer, milliseconds, nullptr);
}

LRESULT CALLBACK Queue::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* queue = reinterpret_cast<Queue*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (queue && message == WM_TIMER) {
        // Win32 timers repeat until killed, and this work is to run once.
        KillTimer(window, wparam);
        const auto later = queue->m_later.find(wparam);
        if (later == queue->m_later.end()) return 0;
        std::function<void()> work = std::move(later->second);
        queue->m_later.erase(later);
        work();
        return 0;
    }
    if (queue && message == kRunWork && !queue->m_work.empty()) {
        // Taken out before it runs, because the work may post more and so change the container
        // under a reference into it.
        std::function<void()> work = std::move(queue->m_work.front());
        queue->m_work.erase(queue->m_work.begin());
        work();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tansy::win32::testing
