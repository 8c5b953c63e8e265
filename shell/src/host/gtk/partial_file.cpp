#include "partial_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

namespace tansy::gtk {
namespace {

constexpr mode_t kFileMode = 0644;

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// The longest file name `folder_fd`'s file system takes; eCryptfs takes 143 bytes, most 255.
std::size_t name_limit(int folder_fd) {
    const long limit = ::fpathconf(folder_fd, _PC_NAME_MAX);
    return limit > 0 ? std::min<std::size_t>(static_cast<std::size_t>(limit), NAME_MAX) : NAME_MAX;
}

// File systems without nameless files (vfat, exFAT, NFS, some FUSE) refuse O_TMPFILE with one of
// these; kernels older than 3.11 open the folder itself, which O_WRONLY turns into EISDIR.
bool nameless_unsupported(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// How a file system says it has no such way to name a file: FAT and exFAT make no links (EPERM);
// a rename with flags is unknown to some (EINVAL, or ENOSYS on old kernels and FUSE).
bool naming_unsupported(int error) {
    return error == EPERM || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// The file's own entry, for linking it under a new name whatever its name is meanwhile.
std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

PartialStart PartialFile::start(std::span<const std::filesystem::path> folders,
                                std::string_view name, std::uint64_t size, PartialForm form) {
    PartialStart result;
    for (const std::filesystem::path& folder : folders) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            result.failures.push_back({folder, error});
            continue;
        }
        // Everything from here on goes through the folder's descriptor, so that the folder's path
        // being swapped meanwhile changes nothing.
        const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder_fd < 0) {
            result.failures.push_back({folder, last_error()});
            return result;
        }
        const std::size_t limit = name_limit(folder_fd);
        int fd = -1;
        std::string partial;
        if (form == PartialForm::nameless_where_possible) {
            fd = ::openat(folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kFileMode);
            if (fd < 0 && !nameless_unsupported(errno)) {
                result.failures.push_back({folder, last_error()});
                ::close(folder_fd);
                return result;
            }
        }
        for (unsigned n = 0; fd < 0 && n < 10000; ++n) {
            partial = numbered_partial_name(name, n, limit);
            fd = ::openat(folder_fd, partial.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            result.failures.push_back({folder, last_error()});
            ::close(folder_fd);
            return result;
        }
        auto file = std::make_unique<PartialFile>(Opened(), folder, folder_fd, fd,
                                                  std::string(name), partial, limit);
        // Claiming the whole size first fails a save that cannot fit before any of it is
        // written; where the file system cannot claim space ahead, the writes find out instead.
        if (size > 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0 &&
            errno != EOPNOTSUPP && errno != ENOSYS) {
            const std::error_code failure = last_error();
            file->abandon();
            result.failures.push_back({folder, failure});
            return result;
        }
        result.file = std::move(file);
        return result;
    }
    return result;
}

PartialFile::PartialFile(Opened, std::filesystem::path folder, int folder_fd, int fd,
                         std::string name, std::string partial, std::size_t name_limit)
    : m_folder(std::move(folder)),
      m_folder_fd(folder_fd),
      m_fd(fd),
      m_name(std::move(name)),
      m_partial(std::move(partial)),
      m_name_limit(name_limit) {
    struct stat status = {};
    if (::fstat(m_fd, &status) == 0) {
        m_device = status.st_dev;
        m_inode = status.st_ino;
    }
}

PartialFile::~PartialFile() {
    abandon();
}

std::error_code PartialFile::write_at(std::span<const std::byte> bytes, std::uint64_t offset) {
    const std::lock_guard lock(m_mutex);
    if (m_done) return std::make_error_code(std::errc::bad_file_descriptor);
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        if (n == 0) return std::make_error_code(std::errc::io_error);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

bool PartialFile::partial_is_ours() const {
    struct stat status = {};
    return ::fstatat(m_folder_fd, m_partial.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           status.st_dev == m_device && status.st_ino == m_inode;
}

std::variant<std::filesystem::path, std::error_code> PartialFile::publish() {
    const std::lock_guard lock(m_mutex);
    if (m_done) return std::make_error_code(std::errc::bad_file_descriptor);
    // The bytes reach the disk before any name points at them.
    if (::fsync(m_fd) != 0) return last_error();
    // The ways to name the file, best first: a link gives the name to these bytes whatever the
    // partial name holds by now, and never replaces a file that took the name meanwhile; FAT and
    // exFAT make no links, so a hidden file is renamed instead, by a rename that refuses to
    // replace, or, where the file system has none (exFAT through FUSE), by a plain rename made
    // once the name is seen free.
    Naming way = Naming::link;
    for (unsigned n = 0; n < 10000;) {
        const std::string candidate = numbered_name(m_name, n, m_name_limit);
        const int result = name_as(way, candidate);
        if (result == 0) {
            // The new name itself reaches the disk; a failure here leaves the file whole under it.
            ::fsync(m_folder_fd);
            close_descriptors();
            m_done = true;
            return m_folder / candidate;
        }
        if (result == EEXIST) {
            ++n;
            continue;
        }
        if (!naming_unsupported(result)) return std::error_code(result, std::generic_category());
        if (way == Naming::checked_rename || m_partial.empty()) {
            return std::make_error_code(std::errc::operation_not_supported);
        }
        way = way == Naming::link ? Naming::rename_no_replace : Naming::checked_rename;
    }
    return std::make_error_code(std::errc::file_exists);
}

int PartialFile::name_as(Naming way, const std::string& candidate) {
    const auto outcome = [](int result) { return result == 0 ? 0 : errno; };
    if (way == Naming::link) {
        const int result = ::linkat(AT_FDCWD, descriptor_path(m_fd).c_str(), m_folder_fd,
                                    candidate.c_str(), AT_SYMLINK_FOLLOW);
        if (result != 0) return errno;
        if (!m_partial.empty() && partial_is_ours()) ::unlinkat(m_folder_fd, m_partial.c_str(), 0);
        return 0;
    }
    // A rename moves whatever the hidden name holds, so it must still hold these bytes.
    if (!partial_is_ours()) return ENOENT;
    if (way == Naming::rename_no_replace) {
        return outcome(::renameat2(m_folder_fd, m_partial.c_str(), m_folder_fd, candidate.c_str(),
                                   RENAME_NOREPLACE));
    }
    // A file that takes the name between this look and the rename is replaced: the small window
    // of a file system that has no other way.
    struct stat status = {};
    if (::fstatat(m_folder_fd, candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return outcome(::renameat(m_folder_fd, m_partial.c_str(), m_folder_fd, candidate.c_str()));
}

std::filesystem::path PartialFile::abandon() {
    const std::lock_guard lock(m_mutex);
    if (m_done) return {};
    m_done = true;
    std::filesystem::path remains;
    // A nameless file goes with its descriptor. A hidden one is removed only while its name still
    // holds these bytes: whatever took the name meanwhile is not ours to remove.
    if (!m_partial.empty() && partial_is_ours() &&
        ::unlinkat(m_folder_fd, m_partial.c_str(), 0) != 0) {
        remains = m_folder / m_partial;
    }
    close_descriptors();
    return remains;
}

void PartialFile::close_descriptors() {
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
    if (m_folder_fd >= 0) ::close(std::exchange(m_folder_fd, -1));
}

}  // namespace tansy::gtk
