// A web server on the loopback address for one test: the pages of another origin that the
// program's web view must never show, the answers that would become downloads, and a count of
// what was asked of it.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct _GMainContext;
struct _GMainLoop;

namespace tansy::test {

class LoopbackServer {
  public:
    struct Answer {
        std::string type = "text/html";
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;  // beside the content type
    };
    // Answers each path of `answers` ("/page.html") with its answer; every other path with 404.
    explicit LoopbackServer(std::map<std::string, Answer> answers);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // "http://127.0.0.1:<port>" followed by `path`.
    std::string address(std::string_view path = "") const;
    // Every path asked for so far, in order.
    std::vector<std::string> asked() const;

  private:
    void serve();

    const std::map<std::string, Answer> m_answers;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    bool m_started = false;
    int m_port = 0;
    std::vector<std::string> m_asked;
    _GMainContext* m_context = nullptr;
    _GMainLoop* m_loop = nullptr;
};

}  // namespace tansy::test
