/*
 * Defines pwrite, pwrite64 and fsync in the program itself, so that calls the linker binds here
 * pass through a check before they reach the kernel. refuse_disk_calls stores a folder and an
 * errno value in one shared record, separately for writes and flushes. Each call reads that
 * record, looks up the folder of its descriptor, and either fails with the stored error or makes
 * the raw system call.
 */
#include "disk_refusals.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace tansy::test {
namespace {

struct Refusals {
    std::filesystem::path write_folder;
    // Zero means nothing is refused, and spares the call the descriptor lookup.
    int write_error = 0;
    std::filesystem::path flush_folder;
    int flush_error = 0;
};

// Set on the main thread before any other starts; read alone afterwards.
Refusals& refusals() {
    static Refusals kept;
    return kept;
}

// Whether `fd` is a file, not a folder, right in `folder`. A file made without a name there
// reads as "<folder>/#<inode> (deleted)".
bool in_folder(int fd, const std::filesystem::path& folder) {
    if (folder.empty()) return false;
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) return false;
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink adds no terminator, so the string below is built from the returned size.
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
    if (size <= 0) return false;
    return std::filesystem::path(std::string(target, static_cast<std::size_t>(size)))
               .parent_path() == folder;
}

}  // namespace

void refuse_disk_calls(DiskCall call, const std::filesystem::path& folder, int error) {
    Refusals& kept = refusals();
    // The links in /proc/self/fd give resolved paths, so a folder named through a symlink would
    // otherwise never compare equal.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(folder);
    if (call == DiskCall::write) {
        kept.write_folder = canonical;
        kept.write_error = error;
    } else {
        kept.flush_folder = canonical;
        kept.flush_error = error;
    }
}

}  // namespace tansy::test

extern "C" {

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
    const tansy::test::Refusals& kept = tansy::test::refusals();
    if (kept.write_error && tansy::test::in_folder(fd, kept.write_folder)) {
        errno = kept.write_error;
        return -1;
    }
    // Calling pwrite by name here would recurse into this function.
    return static_cast<ssize_t>(::syscall(SYS_pwrite64, fd, bytes, count, offset));
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset) {
    return pwrite(fd, bytes, count, offset);
}

int fsync(int fd) {
    const tansy::test::Refusals& kept = tansy::test::refusals();
    if (kept.flush_error && tansy::test::in_folder(fd, kept.flush_folder)) {
        errno = kept.flush_error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

}  // extern "C"
