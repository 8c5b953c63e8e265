#include "dropped_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tansy::gtk {
namespace {

SkippedDrop::Why why_not(mode_t mode) {
    if (S_ISDIR(mode)) return SkippedDrop::Why::folder;
    if (S_ISFIFO(mode) || S_ISSOCK(mode)) return SkippedDrop::Why::pipe;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return SkippedDrop::Why::device;
    return SkippedDrop::Why::not_a_file;
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }

  private:
    int m_fd;
};

}  // namespace

std::optional<SkippedDrop> check_dropped_file(const std::filesystem::path& path, std::string name) {
    const auto unreadable = [&](int error) {
        return SkippedDrop{
            std::move(name), SkippedDrop::Why::unreadable, {error, std::system_category()}};
    };
    struct stat before = {};
    if (::stat(path.c_str(), &before) != 0) return unreadable(errno);
    if (!S_ISREG(before.st_mode)) return SkippedDrop{std::move(name), why_not(before.st_mode), {}};
    // O_NONBLOCK: the open of a FIFO put in the file's place since the look returns at once
    // rather than waiting for a writer. O_NOCTTY: a terminal put there never becomes the
    // program's.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return unreadable(errno);
    struct stat opened = {};
    if (::fstat(fd.get(), &opened) != 0) return unreadable(errno);
    if (!S_ISREG(opened.st_mode)) return SkippedDrop{std::move(name), why_not(opened.st_mode), {}};
    // Another file took the name between the two looks: the one the user dropped is gone.
    if (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino) return unreadable(ENOENT);
    return std::nullopt;
}

}  // namespace tansy::gtk
