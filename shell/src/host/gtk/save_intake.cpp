/*
 * Tracks files that a page sends in pieces and tells the host which step to take next, doing no
 * disk work itself. A file normally goes from begin() through size() and started(), then round
 * take(), received() and written() once for each chunk, and on to published(). fail() can cut in
 * along the way, but the resulting drop or end is held back until the disk work counted in the
 * file's `disk` has been reported back. The host must therefore answer every start, write, publish
 * and drop with exactly one matching call, or the file never ends.
 */
#include "save_intake.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace tansy::gtk {
namespace {

// Numbers from the page are doubles; past this one they no longer count bytes one by one.
constexpr double kLargestExactNumber = 9007199254740991.0;  // 2^53 - 1

// Must agree with new_token(), which writes two hex digits for each of its 16 random bytes.
constexpr std::size_t kTokenDigits = 32;

// A whole number from 0 to 2^53 - 1, as the page can count bytes; NaN, infinities, fractions
// and anything larger are not.
std::optional<std::uint64_t> count_of(double number) {
    // The range is settled before the cast, since converting a NaN or an out-of-range double to an
    // integer is undefined. 4096.0 gives 4096; 2.5 and -1.0 give nothing.
    if (!std::isfinite(number) || number < 0 || number > kLargestExactNumber ||
        number != std::floor(number)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(number);
}

}  // namespace

std::optional<ChunkAddress> chunk_address(std::string_view uri, std::string_view origin) {
    // The save path must follow the origin directly, so a longer host name that merely begins with
    // it does not match.
    if (!uri.starts_with(origin)) return std::nullopt;
    uri.remove_prefix(origin.size());
    if (!uri.starts_with(kSavePath)) return std::nullopt;
    uri.remove_prefix(kSavePath.size());
    // The length test comes first so that index 32 exists. An address that ends at this slash
    // passes here and is refused below for its empty offset.
    if (uri.size() <= kTokenDigits || uri[kTokenDigits] != '/') return std::nullopt;
    const std::string_view token = uri.substr(0, kTokenDigits);
    if (token.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
    const std::string_view digits = uri.substr(kTokenDigits + 1);
    // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so from_chars
    // cannot overflow and its result needs no check. Leading zeros pass: "0042" is offset 42.
    if (digits.empty() || digits.size() > 19 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    ChunkAddress address{std::string(token), 0};
    std::from_chars(digits.data(), digits.data() + digits.size(), address.offset);
    return address;
}

// Reads until a read gives nothing, fails, or limit + 1 bytes are held; a short read alone does
// not end the body. With a limit of 10, a body of 10 bytes leaves room for one more and the next
// read finds the end, while a body of 12 stops at 11, a length that received() refuses.
ChunkBody read_chunk_body(std::uint64_t limit,
                          const std::function<BodyRead(std::span<std::byte> into)>& read) {
    ChunkBody body;
    constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;
    // The reservation is capped at 5 MiB, because the limit can be all that is left of a very
    // large file.
    body.bytes.reserve(static_cast<std::size_t>(std::min(limit + 1, kSaveChunkBytes + kPiece)));
    while (body.bytes.size() <= limit) {
        const std::size_t at = body.bytes.size();
        body.bytes.resize(at + static_cast<std::size_t>(std::min(kPiece, limit + 1 - at)));
        const BodyRead piece = read(std::span(body.bytes).subspan(at));
        // Cut back to what the read filled, or the zeros that resize() added would count as the
        // page's bytes.
        body.bytes.resize(at + std::min(piece.got, body.bytes.size() - at));
        // A body that could not be read to its end is not a shorter body.
        if (piece.failed) {
            body.whole = false;
            break;
        }
        if (piece.got == 0) break;
    }
    return body;
}

SaveIntake::SaveIntake(std::string origin, Clock::duration stall)
    : m_origin(std::move(origin)), m_stall(stall) {}

SaveIntake::File* SaveIntake::find_file(FileId id) {
    const auto found = m_files.find(id);
    return found == m_files.end() ? nullptr : &found->second;
}

// An ended file keeps its entry until forget(), but its token no longer finds it, so a late
// request is refused.
std::optional<SaveIntake::FileId> SaveIntake::find(std::string_view token) const {
    for (const auto& [id, file] : m_files) {
        if (file.token == token && file.phase != Phase::ended) return id;
    }
    return std::nullopt;
}

SaveIntake::Phase SaveIntake::phase(FileId id) const {
    const auto found = m_files.find(id);
    return found == m_files.end() ? Phase::ended : found->second.phase;
}

std::uint64_t SaveIntake::size_of(FileId id) const {
    const auto found = m_files.find(id);
    return found == m_files.end() ? 0 : found->second.size;
}

// The reference points into the file's entry, so it is good only until forget() removes that
// entry.
const SaveFailure& SaveIntake::failure(FileId id) const {
    static const SaveFailure kNone;
    const auto found = m_files.find(id);
    return found == m_files.end() ? kNone : found->second.failure;
}

std::vector<SaveIntake::FileId> SaveIntake::files() const {
    std::vector<FileId> ids;
    ids.reserve(m_files.size());
    for (const auto& [id, file] : m_files) ids.push_back(id);
    return ids;
}

void SaveIntake::wait_on_page(File& file, Clock::time_point now) {
    file.waiting_since = now;
}

// Each count added here is taken off by started(), published() or dropped(). Chunk writes are
// counted in received() and taken off in written().
SaveIntake::Step SaveIntake::to_disk(File& file, Step step) {
    if (step == Step::start || step == Step::publish || step == Step::drop) ++file.disk;
    return step;
}

void SaveIntake::begin(FileId id, std::string token, Clock::time_point now) {
    File& file = m_files[id];
    file = File{};
    file.token = std::move(token);
    wait_on_page(file, now);
}

SaveIntake::Step SaveIntake::size(FileId id, double size) {
    File* file = find_file(id);
    if (!file) return Step::none;
    const std::optional<std::uint64_t> bytes = count_of(size);
    // A second size fails the file rather than changing a length the disk may already be working
    // with.
    if (file->phase != Phase::sizing || !bytes) {
        return fail(id, {.cause = SaveFailure::Cause::page_bytes});
    }
    file->size = *bytes;
    file->phase = Phase::starting;
    file->waiting_since.reset();
    return to_disk(*file, Step::start);
}

// Has to come before started() with `made` false, which ends the file. A file that failed
// meanwhile keeps its earlier cause.
void SaveIntake::failure_of_start(FileId id, std::vector<FolderFailure> folders) {
    if (File* file = find_file(id); file && file->phase == Phase::starting) {
        file->failure = {.cause = SaveFailure::Cause::folder, .folders = std::move(folders)};
    }
}

SaveIntake::Step SaveIntake::started(FileId id, bool made, Clock::time_point now) {
    File* file = find_file(id);
    if (!file) return Step::none;
    // Taken off first, since after_failure() does nothing while the file is busy.
    --file->disk;
    file->made = made;
    if (file->phase == Phase::starting) {
        if (!made) return end(id);
        file->phase = Phase::writing;
        // No chunk will come for an empty file, so no written() would ever move it on to its name.
        if (file->size == 0) {
            file->phase = Phase::publishing;
            return to_disk(*file, Step::publish);
        }
        wait_on_page(*file, now);
        return Step::none;
    }
    return after_failure(id, *file);
}

SaveIntake::Taken SaveIntake::take(std::string_view uri, std::string_view method) {
    const std::optional<ChunkAddress> address = chunk_address(uri, m_origin);
    const std::optional<FileId> id = address ? find(address->token) : std::nullopt;
    File* file = id ? find_file(*id) : nullptr;
    if (method != "POST" || !file || file->phase != Phase::writing) {
        return {.chunk = std::nullopt, .refused = "no such save"};
    }
    // Bytes come in the order the page sends them, one request after the other, so that a file
    // can have no gap: anything else is a page that lost its way.
    if (address->offset != file->received || file->writes > 0) {
        const char* refused =
            address->offset >= file->size ? "beyond the file's end" : "bytes out of order";
        // The step can be none although the file failed: with a write still running, written()
        // hands out the drop later.
        return {.chunk = std::nullopt,
                .refused = refused,
                .failed = *id,
                .step = fail(*id, {.cause = SaveFailure::Cause::page_bytes})};
    }
    // The page's clock stands still while the body is read and written; written() starts it again.
    // The limit is all that is left: size 10 at offset 4 allows 6 bytes.
    file->waiting_since.reset();
    return {.chunk = Chunk{*id, address->offset, file->size - address->offset}};
}

bool SaveIntake::received(const Chunk& chunk, std::uint64_t length, bool whole, Step& step) {
    step = Step::none;
    File* file = find_file(chunk.id);
    if (!file) return false;
    // Tested again because the file may have changed while the body was read: two requests for one
    // offset can both pass take(), and the second to finish is caught here.
    if (file->phase != Phase::writing || chunk.offset != file->received || file->writes > 0) {
        step = fail(chunk.id, {.cause = SaveFailure::Cause::page_bytes});
        return false;
    }
    // A body that could not be read whole is never taken for a shorter one: the page would
    // count its bytes as sent.
    if (!whole) {
        step = fail(chunk.id, {.cause = SaveFailure::Cause::page});
        return false;
    }
    if (length == 0 || length > chunk.limit) {
        step = fail(chunk.id, {.cause = SaveFailure::Cause::page_bytes});
        return false;
    }
    file->received += length;
    ++file->writes;
    ++file->disk;
    return true;
}

bool SaveIntake::written(FileId id, std::uint64_t length, bool ok, const FolderFailure& where,
                         Step& step, Clock::time_point now) {
    step = Step::none;
    File* file = find_file(id);
    if (!file) return false;
    --file->writes;
    --file->disk;
    // The file failed while this write ran, and fail() had to leave the drop to this call.
    if (file->phase != Phase::writing) {
        step = after_failure(id, *file);
        return false;
    }
    if (!ok) {
        step = fail(id, {.cause = SaveFailure::Cause::folder, .folders = {where}});
        return false;
    }
    file->written += length;
    // For a size of 10 written as 4 and 6 bytes, the first write restarts the page's clock and the
    // second brings the sum to 10 and asks for the name.
    if (file->written == file->size) {
        file->phase = Phase::publishing;
        step = to_disk(*file, Step::publish);
    } else {
        wait_on_page(*file, now);
    }
    return true;
}

SaveIntake::Step SaveIntake::published(FileId id, bool ok, const FolderFailure& where) {
    File* file = find_file(id);
    if (!file) return Step::none;
    --file->disk;
    if (ok) {
        // A file that reached its name is whole, whatever failed meanwhile.
        file->failure = {};
        file->made = false;
        return end(id);
    }
    // The folder's refusal replaces any cause fail() noted during the naming. Nothing else runs on
    // the file by now, so it can be dropped directly.
    if (file->phase == Phase::publishing) {
        file->failure = {.cause = SaveFailure::Cause::folder, .folders = {where}};
    }
    file->phase = Phase::dropping;
    return to_disk(*file, Step::drop);
}

SaveIntake::Step SaveIntake::dropped(FileId id) {
    File* file = find_file(id);
    if (!file) return Step::none;
    --file->disk;
    file->made = false;
    return end(id);
}

// A file already failing or dropping keeps its first cause. One still in sizing has nothing on the
// disk and ends at once.
SaveIntake::Step SaveIntake::fail(FileId id, SaveFailure failure) {
    File* file = find_file(id);
    if (!file || file->phase == Phase::failing || file->phase == Phase::dropping ||
        file->phase == Phase::ended) {
        return Step::none;
    }
    file->failure = std::move(failure);
    // A file being named goes on: what becomes of it is told once the naming is done.
    if (file->phase == Phase::publishing) return Step::none;
    file->phase = Phase::failing;
    file->waiting_since.reset();
    return after_failure(id, *file);
}

// Removal must not run beside a write to the same file, so this waits for the count to reach zero.
// Leaving the failing phase ensures the step is handed out once.
SaveIntake::Step SaveIntake::after_failure(FileId id, File& file) {
    if (file.phase != Phase::failing || busy(file)) return Step::none;
    if (!file.made) return end(id);
    file.phase = Phase::dropping;
    return to_disk(file, Step::drop);
}

SaveIntake::Step SaveIntake::end(FileId id) {
    File* file = find_file(id);
    if (!file) return Step::none;
    file->phase = Phase::ended;
    file->waiting_since.reset();
    return Step::end;
}

std::vector<std::pair<SaveIntake::FileId, SaveIntake::Step>> SaveIntake::page_gone(
    SaveFailure::Cause cause) {
    std::vector<std::pair<FileId, Step>> steps;
    // fail() erases no entry, so the loop stays valid. Files whose step is none are left out;
    // their running disk work brings it later.
    for (auto& [id, file] : m_files) {
        // Every byte came: the disk finishes the file without the page.
        if (file.phase == Phase::writing && file.received == file.size) continue;
        if (file.phase == Phase::publishing) continue;
        const Step step = fail(id, {.cause = cause});
        if (step != Step::none) steps.emplace_back(id, step);
    }
    return steps;
}

std::vector<std::pair<SaveIntake::FileId, SaveIntake::Step>> SaveIntake::expire(
    Clock::time_point now) {
    std::vector<std::pair<FileId, Step>> steps;
    for (auto& [id, file] : m_files) {
        // A file fails at its deadline exactly, matching next_deadline(): with a stall of 30 s and
        // a wait since 100 s, both say 130 s.
        if (!file.waiting_since || now - *file.waiting_since < m_stall) continue;
        const Step step =
            fail(id, {.cause = SaveFailure::Cause::page_silent,
                      .silent_for = std::chrono::duration_cast<std::chrono::seconds>(m_stall)});
        if (step != Step::none) steps.emplace_back(id, step);
    }
    return steps;
}

std::optional<SaveIntake::Clock::time_point> SaveIntake::next_deadline() const {
    std::optional<Clock::time_point> next;
    for (const auto& [id, file] : m_files) {
        if (file.waiting_since && (!next || *file.waiting_since + m_stall < *next)) {
            next = *file.waiting_since + m_stall;
        }
    }
    return next;
}

}  // namespace tansy::gtk
