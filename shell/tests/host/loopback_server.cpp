/*
 * Runs a small HTTP server on a thread of its own, so that a test can drive the program and still
 * have requests answered. The constructor starts the thread and blocks until serve() has published
 * the port, loop and context under the mutex. Requests are then handled on that thread, which logs
 * each path before looking up its answer. The destructor stops the loop and joins the thread.
 */
#include "loopback_server.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <memory>

namespace tansy::test {
namespace {

template <auto Free>
struct FreeWith {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};

}  // namespace

LoopbackServer::LoopbackServer(std::map<std::string, Answer> answers)
    : m_answers(std::move(answers)) {
    m_thread = std::thread([this] { serve(); });
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [this] { return m_started; });
    if (m_port == 0) ADD_FAILURE() << "no web server on the loopback address";
}

LoopbackServer::~LoopbackServer() {
    // The quit is queued on the server's context and not called directly: the constructor can
    // return before g_main_loop_run() begins, and a quit made before the run would be lost,
    // leaving join() waiting forever.
    g_main_context_invoke(
        m_context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_loop);
    m_thread.join();
}

std::string LoopbackServer::address(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::vector<std::string> LoopbackServer::asked() const {
    const std::lock_guard lock(m_mutex);
    return m_asked;
}

// The server's own thread and main context, so that it answers whatever the test's thread does.
void LoopbackServer::serve() {
    const std::unique_ptr<GMainContext, FreeWith<g_main_context_unref>> context(
        g_main_context_new());
    // Done before the server listens, as its sockets attach to the context that is the thread's
    // default at that time.
    g_main_context_push_thread_default(context.get());
    const std::unique_ptr<GMainLoop, FreeWith<g_main_loop_unref>> loop(
        g_main_loop_new(context.get(), FALSE));
    const std::unique_ptr<SoupServer, FreeWith<g_object_unref>> server(
        SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr)));
    soup_server_add_handler(
        server.get(), nullptr,
        [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
            auto* server = static_cast<LoopbackServer*>(self);
            {
                // Locked because asked() reads the list from the test's thread; m_answers is const
                // and needs no lock.
                const std::lock_guard lock(server->m_mutex);
                server->m_asked.emplace_back(path);
            }
            const auto found = server->m_answers.find(path);
            if (found == server->m_answers.end()) {
                soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
                return;
            }
            const Answer& answer = found->second;
            SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
            for (const auto& [name, value] : answer.headers) {
                soup_message_headers_append(headers, name.c_str(), value.c_str());
            }
            soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
            soup_server_message_set_response(message, answer.type.c_str(), SOUP_MEMORY_COPY,
                                             answer.body.data(), answer.body.size());
        },
        this, nullptr);
    int port = 0;
    // Port 0 lets the system pick a free port. If listening fails, port stays 0, yet m_started is
    // still set below, so the constructor wakes and reports the failure instead of hanging.
    if (soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) {
        GSList* uris = soup_server_get_uris(server.get());
        if (uris) port = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    {
        const std::lock_guard lock(m_mutex);
        m_context = context.get();
        m_loop = loop.get();
        m_port = port;
        m_started = true;
    }
    m_ready.notify_all();
    g_main_loop_run(loop.get());
    soup_server_disconnect(server.get());
    g_main_context_pop_thread_default(context.get());
}

}  // namespace tansy::test
