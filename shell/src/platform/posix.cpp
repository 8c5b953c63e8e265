/*
 * Fills in the platform functions with POSIX calls. run_on_own_thread passes a NamedJob to
 * run_named on a new thread and blocks until that thread ends. create_new_file leaves an empty
 * file behind and keeps no descriptor; the remaining functions return fixed separators and the
 * configured Linux origin.
 */
#include "platform.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tansy {
namespace {

// Releases the attributes on every way out of run_on_own_thread; copying is deleted so that they
// are destroyed once.
class ThreadAttributes {
  public:
    ThreadAttributes() { pthread_attr_init(&m_attr); }
    ~ThreadAttributes() { pthread_attr_destroy(&m_attr); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    pthread_attr_t* get() { return &m_attr; }

  private:
    pthread_attr_t m_attr;
};

struct NamedJob {
    std::string name;
    void (*job)(void*);
    void* data;
};

void* run_named(void* arg) {
    const auto* named = static_cast<const NamedJob*>(arg);
    // Linux keeps at most 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), named->name.substr(0, 15).c_str());
    named->job(named->data);
    return nullptr;
}

}  // namespace

std::optional<std::string> run_on_own_thread(std::string_view name, std::size_t stack_bytes,
                                             void (*job)(void*), void* data) {
    // Lives on this stack frame while the new thread reads it, which holds only because the join
    // comes before the return.
    NamedJob named{std::string(name), job, data};
    ThreadAttributes attributes;
    // Thread stacks are mappings committed page by page, so the size only reserves address space.
    int rc = pthread_attr_setstacksize(attributes.get(), stack_bytes);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, attributes.get(), &run_named, &named);
    // The pthread calls return their error number instead of setting errno, so `rc` is what
    // strerror needs.
    if (rc != 0) return std::string(std::strerror(rc));
    pthread_join(thread, nullptr);
    return std::nullopt;
}

std::error_code create_new_file(const std::filesystem::path& path) {
    // O_EXCL with O_CREAT makes the test for an existing name and the creation one step, so of two
    // programs racing for a name only one succeeds.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return {errno, std::generic_category()};
    ::close(fd);
    return {};
}

PathRules path_rules() {
    return {.separator = "/", .delimiter = ":"};
}

std::string_view page_origin(const OriginConfig& origin) {
    return origin.linux_origin;
}

}  // namespace tansy
