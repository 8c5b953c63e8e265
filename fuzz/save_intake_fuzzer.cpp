// Arbitrary sequences of what reaches the save endpoint (files begun and sized, requests of the
// program's scheme with any address, method and body, bodies read short, the disk's work ending in
// any order and either way, the page going away, time passing) through the host's bookkeeping of
// saves, with the host's side played here on a disk of its own. Checked on every input: nothing
// crashes; bytes are taken only in order and within the file; a file is given its name only when
// its bytes tile it whole and no write is still running; a failed write or a short body is never
// acknowledged; a file never ends while disk work on it runs, nor fails as silent while the disk
// was at it; and, once the page has gone silent for long enough and the disk has done its work,
// every file has ended.
#include "fuzz_common.hpp"
#include "save_intake.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tansy::SaveFailure;
using tansy::fuzz::broken;
using tansy::gtk::SaveIntake;
using Step = SaveIntake::Step;
using namespace std::chrono_literals;

constexpr std::string_view kOrigin = "tansy://localhost";
// One time step in run() moves the clock by 0 to 40 s, so a single step can either stay within
// this limit or pass it.
constexpr auto kStall = 30s;

// What the host's side does with the intake's decisions, on a disk that is a list of writes.
class Host {
  public:
    explicit Host(std::string_view input)
        : m_input(input), m_intake(std::string(kOrigin), kStall) {}

    // The order and ranges of the Consume calls decide how an input is read, so changing them
    // gives saved corpus inputs another meaning. Each round uses up at least one byte for the
    // action, which ends the loop; once the bytes run out inside an action, the remaining integers
    // come out as the low end of their range.
    void run(FuzzedDataProvider& data) {
        while (data.remaining_bytes() > 0) {
            switch (data.ConsumeIntegralInRange<int>(0, 9)) {
                case 0:
                    begin();
                    break;
                case 1:
                    size(data);
                    break;
                case 2:
                case 3:
                    chunk(data);
                    break;
                case 4:
                case 5:
                    complete(data);
                    break;
                case 6:
                    page_gone(data);
                    break;
                case 7:
                    m_now += std::chrono::milliseconds(data.ConsumeIntegralInRange<int>(0, 40000));
                    expire();
                    break;
                case 8:
                    abort(data);
                    break;
                default:
                    raw_request(data);
                    break;
            }
        }
        finish();
    }

  private:
    enum class Work { start, write, publish, drop };
    // One piece of disk work that is still running. Only a write uses offset and length.
    struct Pending {
        Work work;
        SaveIntake::FileId id;
        std::uint64_t offset = 0, length = 0;
    };
    // The host's own record of a file, kept apart from the intake's so that the two can be
    // compared. taken grows when a body is accepted, written only when its write has succeeded.
    struct File {
        std::string token;
        bool sized = false;
        std::uint64_t size = 0;
        std::uint64_t taken = 0;                                       // bytes taken, in order
        std::vector<std::pair<std::uint64_t, std::uint64_t>> written;  // on the disk
    };

    // Writes the id in lowercase hex at the right end of 32 digits, so different ids give
    // different tokens: id 26 gives thirty zeros and then "1a".
    static std::string token_of(SaveIntake::FileId id) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string token(32, '0');
        for (int i = 31; i >= 0 && id; --i, id >>= 4) token[i] = kHex[id & 15];
        return token;
    }

    SaveIntake::FileId pick(FuzzedDataProvider& data) {
        // Mostly a live file; sometimes one that ended or never was.
        if (!m_files.empty() && data.ConsumeIntegralInRange<int>(0, 7) != 0) {
            auto it = m_files.begin();
            std::advance(it, data.ConsumeIntegralInRange<std::size_t>(0, m_files.size() - 1));
            return it->first;
        }
        // Id 0 is never handed out and m_last_id + 1 has not been yet, so both ends of the range
        // name no file.
        return data.ConsumeIntegralInRange<SaveIntake::FileId>(0, m_last_id + 1);
    }

    bool disk_busy(SaveIntake::FileId id) const {
        for (const Pending& pending : m_pending) {
            if (pending.id == id) return true;
        }
        return false;
    }

    // Carries out one decision of the intake. Start, publish and drop only queue work, whose
    // outcome reaches the intake later through run(index, ok); end removes the file from both
    // sides at once.
    void apply(SaveIntake::FileId id, Step step) {
        switch (step) {
            case Step::none:
                return;
            case Step::start:
                if (!m_files.contains(id)) broken("a start for a file the host never had", m_input);
                m_pending.push_back({Work::start, id});
                return;
            case Step::publish: {
                const File& file = m_files.at(id);
                for (const Pending& pending : m_pending) {
                    if (pending.id == id && pending.work == Work::write) {
                        broken("named while a write was still running", m_input);
                    }
                }
                // Each write must begin where the one before it ended: (0, 96) and (96, 54) move
                // end from 0 to 96 to 150, which must then be the file's size. An empty file
                // passes with no writes at all.
                std::uint64_t end = 0;
                for (const auto& [offset, length] : file.written) {
                    if (offset != end) broken("named with a gap or an overlap", m_input);
                    end += length;
                }
                if (end != file.size || file.taken != file.size) {
                    broken("named before every byte was written", m_input);
                }
                m_pending.push_back({Work::publish, id});
                return;
            }
            case Step::drop:
                m_pending.push_back({Work::drop, id});
                return;
            case Step::end:
                // This has to come before the erase, because a write still queued would later look
                // up a file that is gone.
                if (disk_busy(id)) broken("ended while disk work on it was running", m_input);
                m_intake.forget(id);
                m_files.erase(id);
                return;
        }
    }

    void begin() {
        // Counting starts at 1, which leaves 0 free to mean "no file" in taken.failed.
        const SaveIntake::FileId id = ++m_last_id;
        m_files[id].token = token_of(id);
        m_intake.begin(id, token_of(id), m_now);
    }

    void size(FuzzedDataProvider& data) {
        const SaveIntake::FileId id = pick(data);
        double size = 0;
        switch (data.ConsumeIntegralInRange<int>(0, 5)) {
            case 0:
                size = std::numeric_limits<double>::quiet_NaN();
                break;
            case 1:
                size = -data.ConsumeFloatingPoint<double>();
                break;
            case 2:
                size = data.ConsumeFloatingPoint<double>();
                break;
            case 3:
                // Around 2^53 - 1, where doubles stop telling neighbouring integers apart: adding
                // 1 gives 2^53, and adding 2 rounds to that same value.
                size = 9007199254740991.0 + data.ConsumeIntegralInRange<int>(-1, 2);
                break;
            default:
                // Small enough for bodies of at most 96 bytes to fill the file: 300 bytes take at
                // least four of them.
                size = data.ConsumeIntegralInRange<int>(0, 300);
                break;
        }
        const bool known = m_files.contains(id);
        const bool first = known && !m_files.at(id).sized;
        const Step step = m_intake.size(id, size);
        if (step == Step::start) {
            if (!first) broken("a second size started a file", m_input);
            m_files.at(id).sized = true;
            m_files.at(id).size = m_intake.size_of(id);
            // Converting back exposes a size that was rounded or cut: 12.5 stored as 12 compares
            // unequal. A NaN equals nothing, so accepting one always stops here.
            if (static_cast<double>(m_files.at(id).size) != size) {
                broken("a size taken other than the page gave it", m_input);
            }
        }
        // For an id the host does not hold, a start has already been reported above and other
        // steps are ignored.
        if (known) apply(id, step);
    }

    std::string address(FuzzedDataProvider& data, SaveIntake::FileId id) {
        std::string origin(kOrigin);
        switch (data.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
                origin = "tansy://other";
                break;
            case 1:
                origin = "http://127.0.0.1:8080";
                break;
            case 2:
                // Begins with the whole of kOrigin, so a bare prefix comparison would let it
                // through; the slash after the origin is what tells them apart.
                origin = "tansy://localhost.evil";
                break;
            default:
                break;
        }
        const auto found = m_files.find(id);
        std::string token = found == m_files.end() ? token_of(id) : found->second.token;
        // token_of never writes a 'G', so this token belongs to no file.
        if (data.ConsumeIntegralInRange<int>(0, 15) == 0) token[3] = 'G';
        std::uint64_t offset = found == m_files.end() ? 0 : found->second.taken;
        // Half the time the offset stays the one expected next; otherwise it may repeat, skip
        // ahead or lie past the end of the file.
        if (data.ConsumeBool()) offset = data.ConsumeIntegralInRange<std::uint64_t>(0, 400);
        return origin + "/.save/" + token + "/" + std::to_string(offset);
    }

    void chunk(FuzzedDataProvider& data) {
        const SaveIntake::FileId id = pick(data);
        const std::string uri = address(data, id);
        const bool post = data.ConsumeIntegralInRange<int>(0, 15) != 0;
        const std::uint64_t length = data.ConsumeIntegralInRange<std::uint64_t>(0, 96);
        const bool whole = data.ConsumeIntegralInRange<int>(0, 15) != 0;
        request(uri, post ? "POST" : "GET", length, whole);
    }

    // The string is taken from the front of the input and integers from its back, so a seed can
    // carry a readable address that libFuzzer mutates as text.
    void raw_request(FuzzedDataProvider& data) {
        const std::string uri = data.ConsumeRandomLengthString(120);
        request(uri, "POST", data.ConsumeIntegralInRange<std::uint64_t>(0, 8), true);
    }

    // Plays a request in two stages: take() judges the address and method before there is a body,
    // then received() judges the body that was read. Either stage can hand back a step to apply.
    void request(const std::string& uri, std::string_view method, std::uint64_t length,
                 bool whole) {
        const SaveIntake::Taken taken = m_intake.take(uri, method);
        const std::optional<SaveIntake::Chunk>& chunk = taken.chunk;
        if (!chunk) {
            if (!taken.refused) broken("a request refused without a reason", m_input);
            if (taken.failed) apply(taken.failed, taken.step);
            return;
        }
        const auto found = m_files.find(chunk->id);
        if (found == m_files.end()) broken("a chunk for a file the host never had", m_input);
        File& file = found->second;
        const std::string expected = std::string(kOrigin) + "/.save/" + file.token + "/";
        if (method != "POST" || !uri.starts_with(expected)) {
            broken("a request taken that is not a save's own", m_input);
        }
        // With 300 bytes in the file and 192 taken, the limit must be 108. The subtraction cannot
        // wrap, since a body longer than the limit is reported before it is added to taken.
        if (chunk->offset != file.taken || chunk->limit != file.size - file.taken) {
            broken("bytes taken out of order or past the end", m_input);
        }
        Step step = Step::none;
        if (m_intake.received(*chunk, length, whole, step)) {
            if (!whole || length == 0 || length > chunk->limit) {
                broken("a body taken that is short, empty or too long", m_input);
            }
            file.taken += length;
            // Queued before the step is applied, so that an end or a publish returned along with
            // this body is caught by the checks for running work.
            m_pending.push_back({Work::write, chunk->id, chunk->offset, length});
        }
        apply(chunk->id, step);
    }

    void complete(FuzzedDataProvider& data) {
        if (m_pending.empty()) return;
        // Any queued work may finish next, not just the oldest, and one in eight fails.
        const std::size_t index = data.ConsumeIntegralInRange<std::size_t>(0, m_pending.size() - 1);
        const bool ok = data.ConsumeIntegralInRange<int>(0, 7) != 0;
        run(index, ok);
    }

    void run(std::size_t index, bool ok) {
        const Pending pending = m_pending[index];
        // Taken off the queue, after copying it, before the intake hears of the outcome: an end
        // returned for this very work would otherwise find the disk still busy.
        m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(index));
        const SaveIntake::FileId id = pending.id;
        const tansy::FolderFailure where{"/downloads", std::make_error_code(std::errc::io_error)};
        switch (pending.work) {
            case Work::start:
                // The reason is handed over before started() reports the failure and returns the
                // next step.
                if (!ok) m_intake.failure_of_start(id, {where});
                apply(id, m_intake.started(id, ok, m_now));
                return;
            case Work::write: {
                // Recorded before the intake is told, because the step it returns may be a
                // publish, which checks this list.
                if (ok) m_files.at(id).written.emplace_back(pending.offset, pending.length);
                Step step = Step::none;
                const bool acknowledged =
                    m_intake.written(id, pending.length, ok, where, step, m_now);
                if (acknowledged && !ok) broken("a failed write acknowledged", m_input);
                apply(id, step);
                return;
            }
            case Work::publish:
                apply(id, m_intake.published(id, ok, where));
                return;
            case Work::drop:
                // A drop has no failing outcome, so ok is not looked at.
                apply(id, m_intake.dropped(id));
                return;
        }
    }

    void page_gone(FuzzedDataProvider& data) {
        const auto cause =
            data.ConsumeBool() ? SaveFailure::Cause::page_left : SaveFailure::Cause::page_stopped;
        for (const auto& [id, step] : m_intake.page_gone(cause)) apply(id, step);
    }

    void expire() {
        // Files the disk was at, and not yet failed as silent: they must not be now.
        std::vector<SaveIntake::FileId> busy;
        for (const SaveIntake::FileId id : m_intake.files()) {
            // The list is made before expire() runs, since applying its steps can queue new work
            // and make an idle file look busy. A file that had already failed as silent may still
            // have disk work, so it is left out.
            if (disk_busy(id) && m_intake.failure(id).cause != SaveFailure::Cause::page_silent) {
                busy.push_back(id);
            }
        }
        for (const auto& [id, step] : m_intake.expire(m_now)) apply(id, step);
        for (const SaveIntake::FileId id : busy) {
            if (m_intake.contains(id) &&
                m_intake.failure(id).cause == SaveFailure::Cause::page_silent) {
                broken("failed as silent while the disk was at it", m_input);
            }
        }
    }

    void abort(FuzzedDataProvider& data) {
        const SaveIntake::FileId id = pick(data);
        const Step step = m_intake.fail(id, {.cause = SaveFailure::Cause::page});
        if (m_files.contains(id)) apply(id, step);
    }

    // The disk does its work, and the page stays silent: every file must end.
    void finish() {
        // The bound turns an intake that keeps asking for more time into a report instead of a
        // hang.
        for (int round = 0; round < 1000; ++round) {
            while (!m_pending.empty()) run(0, true);
            if (m_intake.empty() && m_files.empty()) return;
            if (const auto deadline = m_intake.next_deadline()) {
                // The clock only moves forward, so a deadline set kStall after some earlier moment
                // cannot lie beyond this.
                if (*deadline > m_now + kStall) broken("a deadline past the stall time", m_input);
                // The clock stops exactly on the deadline, so expire() must count that moment as
                // due; if it did not, the rounds would run out. A deadline already past leaves the
                // clock where it is.
                m_now = std::max(m_now, *deadline);
            } else if (m_pending.empty()) {
                broken("a file that waits on nothing", m_input);
            }
            expire();
        }
        broken("a save that never ended", m_input);
    }

    // Only a view, used for reports, so the input bytes must outlive the host.
    std::string_view m_input;
    SaveIntake m_intake;
    // Moved by hand and never read from a real clock, so an input replays the same way each time.
    SaveIntake::Clock::time_point m_now{};
    SaveIntake::FileId m_last_id = 0;
    // Holds a file from begin() until Step::end. The order by id makes pick() choose the same file
    // on every replay.
    std::map<SaveIntake::FileId, File> m_files;
    std::deque<Pending> m_pending;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    // A new host for each input, so no file, queued work or time carries over from one to the
    // next.
    Host host(std::string_view(reinterpret_cast<const char*>(bytes), size));
    host.run(data);
    return 0;
}
