// The bookkeeping of the files a page hands over to be saved: which requests of the program's
// scheme carry their bytes, the order those bytes must come in, when a file is whole, and when a
// page has gone silent for too long. Plain C++ with no toolkit, so that it is tested and fuzzed
// on its own; the host does what it decides (the disk work, the answers to the engine).
//
// Every file ends, whole or failed: a size that is not a byte count, bytes out of order, past the
// end or short of their request, a page that goes silent, a page that goes away before the last
// byte came, a disk that refuses; each of them fails the file, and a failed file is dropped once
// the work running on it is done.
#pragma once

#include "downloads.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tansy::gtk {

// Where the bytes go: POST <origin>/.save/<token>/<offset>, each request carrying one chunk.
inline constexpr std::string_view kSavePath = "/.save/";
inline constexpr std::size_t kSaveChunkBytes = std::size_t{4} << 20;

// The token and offset of a chunk's address: `origin` (scheme and host), then the save path, then
// 32 lower-case hex digits, a slash and decimal digits alone. Nothing for any other address.
struct ChunkAddress {
    std::string token;
    std::uint64_t offset = 0;
};
std::optional<ChunkAddress> chunk_address(std::string_view uri, std::string_view origin);

// A chunk's body as read from its request: at most `limit` bytes and one more, so that a longer
// body shows, and whether it was read to its end.
struct ChunkBody {
    std::vector<std::byte> bytes;
    bool whole = true;  // false when a read failed before the body's end
};
// One read of the body into `into`: how many bytes it filled (fewer only at the body's end, or
// when it failed), and whether it failed.
struct BodyRead {
    std::size_t got = 0;
    bool failed = false;
};
ChunkBody read_chunk_body(std::uint64_t limit,
                          const std::function<BodyRead(std::span<std::byte> into)>& read);

class SaveIntake {
  public:
    using Clock = std::chrono::steady_clock;
    using FileId = SaveReport::FileId;

    enum class Phase {
        sizing,      // waits for the page to tell the file's size
        starting,    // the file is being made on the disk
        writing,     // takes the page's bytes in order
        publishing,  // every byte is written; the file is being given its name
        failing,     // failed; waits for the work running on it
        dropping,    // failed; what was written is being removed
        ended,
    };

    // What the host is to do for a file after a call.
    enum class Step {
        none,     // nothing: the page or the disk is at it
        start,    // make the file, of size() bytes
        publish,  // give the whole file its name
        drop,     // remove what was written, then call dropped()
        end,      // report it (saved, or failed with failure()) and forget it
    };

    // `stall` is how long a file may wait on its page for its next bytes.
    SaveIntake(std::string origin, Clock::duration stall);

    // A file the page begins to hand over, known by `token` from now on.
    void begin(FileId id, std::string token, Clock::time_point now);
    // The page tells the file's size, a number of the page's: a whole number of bytes, or the
    // file fails.
    Step size(FileId id, double size);
    // The file was made (or not: failure_of_start says why).
    Step started(FileId id, bool made, Clock::time_point now);
    void failure_of_start(FileId id, std::vector<FolderFailure> folders);

    // A request of the program's scheme with the save path: whose bytes it carries, where they
    // go and at most how many there may be; or why it is refused, and what becomes of a file that
    // the refusal fails.
    struct Chunk {
        FileId id = 0;
        std::uint64_t offset = 0;
        std::uint64_t limit = 0;
    };
    struct Taken {
        std::optional<Chunk> chunk;
        const char* refused = nullptr;
        FileId failed = 0;
        Step step = Step::none;
    };
    Taken take(std::string_view uri, std::string_view method);
    // The chunk's body, read: `length` bytes, all of them when `whole`. True when they are to be
    // written; otherwise the request is refused and fail() has said what becomes of the file.
    bool received(const Chunk& chunk, std::uint64_t length, bool whole, Step& step);
    // A write of `length` bytes ended; whether its request is acknowledged.
    bool written(FileId id, std::uint64_t length, bool ok, const FolderFailure& where, Step& step,
                 Clock::time_point now);
    // The file got its name (or not, `where` says why).
    Step published(FileId id, bool ok, const FolderFailure& where);
    // What was written is gone.
    Step dropped(FileId id);

    // The file fails for `failure`, unless it has ended or is failing already.
    Step fail(FileId id, SaveFailure failure);
    // The page is gone (reloaded, left, its process ended): every file that still waits for
    // bytes from it fails for `cause`. A file that has every byte goes on to its name.
    std::vector<std::pair<FileId, Step>> page_gone(SaveFailure::Cause cause);
    // Files that have waited on their page longer than the stall time fail.
    std::vector<std::pair<FileId, Step>> expire(Clock::time_point now);
    // When expire() is next worth calling; nothing while no file waits on its page.
    std::optional<Clock::time_point> next_deadline() const;

    // A file that ended is forgotten once the host has told of it.
    void forget(FileId id) { m_files.erase(id); }

    bool contains(FileId id) const { return m_files.contains(id); }
    std::optional<FileId> find(std::string_view token) const;
    Phase phase(FileId id) const;
    std::uint64_t size_of(FileId id) const;
    const SaveFailure& failure(FileId id) const;
    bool empty() const { return m_files.empty(); }
    std::vector<FileId> files() const;

  private:
    struct File {
        std::string token;
        Phase phase = Phase::sizing;
        std::uint64_t size = 0;
        std::uint64_t received = 0;  // the bytes taken so far, all of them before this offset
        std::uint64_t written = 0;
        int writes = 0;     // chunk writes running on the disk
        int disk = 0;       // disk work running on the file, the writes among it
        bool made = false;  // a file exists on the disk
        SaveFailure failure;
        // Since when the file waits on its page; none while the disk is at it.
        std::optional<Clock::time_point> waiting_since;
    };
    File* find_file(FileId id);
    static bool busy(const File& file) { return file.disk > 0; }
    // `step` for `file`, counting the disk work it starts.
    static Step to_disk(File& file, Step step);
    Step after_failure(FileId id, File& file);
    Step end(FileId id);
    void wait_on_page(File& file, Clock::time_point now);

    std::string m_origin;
    Clock::duration m_stall;
    std::map<FileId, File> m_files;
};

}  // namespace tansy::gtk
