#include "save_intake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tansy::gtk {
namespace {

using namespace std::chrono_literals;
using Step = SaveIntake::Step;
using Phase = SaveIntake::Phase;
using Cause = SaveFailure::Cause;

constexpr std::string_view kOrigin = "tansy://localhost";
const std::string kToken(32, 'a');

std::string address(std::uint64_t offset, std::string_view origin = kOrigin) {
    return std::string(origin) + "/.save/" + kToken + "/" + std::to_string(offset);
}

TEST(ChunkAddress, IsTheProgramsOwnOriginTheSavePathATokenAndAnOffset) {
    const struct {
        std::string uri;
        bool taken;
    } cases[] = {
        {address(0), true},
        {address(123456789), true},
        {address(0, "tansy://other"), false},
        {address(0, "http://127.0.0.1:8080"), false},
        {address(0, "tansy://localhost.other"), false},
        {address(0, "tansy://localhost:80"), false},
        {"tansy://localhost/.save/" + std::string(32, 'A') + "/0", false},
        {"tansy://localhost/.save/" + std::string(31, 'a') + "/0", false},
        {"tansy://localhost/.save/" + kToken + "/", false},
        {"tansy://localhost/.save/" + kToken + "/1?x", false},
        {"tansy://localhost/.save/" + kToken + "/-1", false},
        {"tansy://localhost/.save/" + kToken + "/" + std::string(20, '9'), false},
        {"tansy://localhost/.save/" + kToken + "/0/", false},
        {"tansy://localhost/x/.save/" + kToken + "/0", false},
    };
    for (const auto& c : cases) {
        const auto parsed = chunk_address(c.uri, kOrigin);
        EXPECT_EQ(parsed.has_value(), c.taken) << c.uri;
        if (parsed) {
            EXPECT_EQ(parsed->token, kToken);
        }
    }
    EXPECT_EQ(chunk_address(address(4096), kOrigin)->offset, 4096u);
}

// A body as a stream gives it: in pieces of at most `piece` bytes, then its end; or, with
// `fails_after`, a failure once so many bytes have come.
struct BodyStream {
    std::string text;
    std::size_t piece = 1 << 20;
    std::optional<std::size_t> fails_after = {};
    std::size_t at = 0;

    BodyRead operator()(std::span<std::byte> into) {
        // A read fills what it can, as a stream's read-all does, until the end or a failure.
        BodyRead read;
        while (read.got < into.size() && at < text.size()) {
            if (fails_after && at >= *fails_after) break;
            const std::size_t n = std::min({piece, into.size() - read.got, text.size() - at,
                                            fails_after.value_or(text.size()) - at});
            std::memcpy(into.data() + read.got, text.data() + at, n);
            read.got += n;
            at += n;
        }
        read.failed = fails_after && at >= *fails_after && at < text.size();
        return read;
    }
};

std::string text_of(const ChunkBody& body) {
    return {reinterpret_cast<const char*>(body.bytes.data()), body.bytes.size()};
}

// A body is taken as it came: whole only when its stream ended, never when a read failed, however
// much of it came first; one longer than the chunk may be shows by one byte more.
TEST(ChunkBody, IsWholeOnlyWhenItsStreamEnded) {
    const std::string big(std::size_t{3} << 20, 'b');
    const struct {
        const char* name;
        BodyStream stream;
        std::uint64_t limit;
        std::string bytes;
        bool whole;
    } cases[] = {
        {"an empty body", {""}, 8, "", true},
        {"a body within its chunk", {"abcdef"}, 8, "abcdef", true},
        {"a body in small pieces", {"abcdef", 1}, 8, "abcdef", true},
        {"a body of megabytes", {big}, big.size(), big, true},
        {"a body longer than its chunk", {"abcdefghij"}, 8, "abcdefghi", true},
        {"a read that fails at once", {"abcdef", 1 << 20, 0}, 8, "", false},
        {"a read that fails midway", {"abcdef", 1 << 20, 3}, 8, "abc", false},
        {"a read that fails after a megabyte",
         {big, 1 << 20, std::size_t{3} << 19},
         big.size(),
         big.substr(0, std::size_t{3} << 19),
         false},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        const ChunkBody body = read_chunk_body(c.limit, std::ref(c.stream));
        EXPECT_EQ(text_of(body), c.bytes);
        EXPECT_EQ(body.whole, c.whole);
    }
}

// Plays the host's side for one file: every step the intake asks for is done at once and well,
// unless a test holds the disk's work back.
class Intake : public testing::Test {
  protected:
    SaveIntake intake{std::string(kOrigin), 30s};
    SaveIntake::Clock::time_point now{};
    std::vector<Step> steps;  // what the intake asked of the host, in order

    void open(double size) {
        intake.begin(1, kToken, now);
        steps.push_back(intake.size(1, size));
        if (steps.back() == Step::start) steps.push_back(intake.started(1, true, now));
    }
    // Posts `length` bytes at `offset`, whole or cut short; whether they were written and
    // acknowledged. The write's end is held back while `hold_write` is set.
    bool post(std::uint64_t offset, std::uint64_t length, bool whole = true) {
        const SaveIntake::Taken taken = intake.take(address(offset), "POST");
        if (!taken.chunk) {
            steps.push_back(taken.step);
            finish_drop();
            return false;
        }
        Step step = Step::none;
        if (!intake.received(*taken.chunk, length, whole, step)) {
            steps.push_back(step);
            finish_drop();
            return false;
        }
        if (hold_write) {
            held = length;
            return true;
        }
        return end_write(length);
    }
    bool end_write(std::uint64_t length) {
        Step step = Step::none;
        const bool acknowledged = intake.written(1, length, true, {}, step, now);
        steps.push_back(step);
        if (step == Step::publish) steps.push_back(intake.published(1, true, {}));
        finish_drop();
        return acknowledged;
    }
    void finish_drop() {
        if (!steps.empty() && steps.back() == Step::drop) steps.push_back(intake.dropped(1));
    }
    bool ended() const { return !steps.empty() && steps.back() == Step::end; }

    bool hold_write = false;
    std::uint64_t held = 0;
};

TEST_F(Intake, AFileSentInOrderIsNamedOnceEveryByteIsWritten) {
    open(8);
    EXPECT_TRUE(post(0, 4));
    EXPECT_EQ(intake.phase(1), Phase::writing);
    EXPECT_TRUE(post(4, 4));
    EXPECT_TRUE(ended());
    EXPECT_EQ(steps,
              (std::vector<Step>{Step::start, Step::none, Step::none, Step::publish, Step::end}));
    EXPECT_EQ(intake.failure(1).cause, Cause::folder);
    EXPECT_TRUE(intake.failure(1).folders.empty());
}

// The page can save an empty file: it is named at once, with no bytes to wait for.
TEST_F(Intake, AnEmptyFileIsNamedAtOnce) {
    open(0);
    EXPECT_EQ(steps, (std::vector<Step>{Step::start, Step::publish}));
    EXPECT_EQ(intake.published(1, true, {}), Step::end);
}

// Whatever the page gets wrong, the request is refused and the file ends as failed, its partial
// copy dropped: it is never left waiting for bytes that cannot come.
TEST_F(Intake, BytesThatCannotMakeAWholeFileFailItAndNeverHang) {
    const struct {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks;  // offset, length
        bool last_whole;
        Cause cause;
    } cases[] = {
        {"a gap at the start", {{4, 4}, {0, 2}}, true, Cause::page_bytes},
        {"a gap in the middle", {{0, 2}, {4, 4}}, true, Cause::page_bytes},
        {"the same bytes twice", {{0, 4}, {0, 4}}, true, Cause::page_bytes},
        {"a chunk beyond the declared size", {{0, 4}, {8, 1}}, true, Cause::page_bytes},
        {"a chunk past the declared size", {{0, 4}, {4, 5}}, true, Cause::page_bytes},
        {"a chunk far beyond", {{1000, 1}}, true, Cause::page_bytes},
        {"an empty body", {{0, 0}}, true, Cause::page_bytes},
        {"a body that could not be read whole", {{0, 4}, {4, 2}}, false, Cause::page},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        intake = SaveIntake(std::string(kOrigin), 30s);
        steps.clear();
        open(8);
        bool refused = false;
        for (std::size_t i = 0; i < c.chunks.size() && !refused && !ended(); ++i) {
            const bool whole = i + 1 < c.chunks.size() || c.last_whole;
            refused = !post(c.chunks[i].first, c.chunks[i].second, whole);
        }
        EXPECT_TRUE(refused);
        EXPECT_TRUE(ended());
        EXPECT_EQ(intake.failure(1).cause, c.cause);
        EXPECT_NE(std::find(steps.begin(), steps.end(), Step::drop), steps.end());
        EXPECT_EQ(std::find(steps.begin(), steps.end(), Step::publish), steps.end());
    }
}

TEST_F(Intake, RefusesRequestsThatAreNotAWritingFilesOwn) {
    intake.begin(1, kToken, now);
    EXPECT_FALSE(intake.take(address(0), "POST").chunk);  // not sized yet
    EXPECT_EQ(intake.size(1, 8), Step::start);
    EXPECT_FALSE(intake.take(address(0), "POST").chunk);  // not made yet
    EXPECT_EQ(intake.started(1, true, now), Step::none);
    for (const auto& [uri, method] :
         {std::pair{address(0, "tansy://other"), "POST"},
          std::pair{address(0, "http://127.0.0.1:9"), "POST"}, std::pair{address(0), "GET"}}) {
        const SaveIntake::Taken taken = intake.take(uri, method);
        EXPECT_FALSE(taken.chunk) << uri;
        EXPECT_STREQ(taken.refused, "no such save");
    }
    EXPECT_EQ(intake.phase(1), Phase::writing);  // none of them was the page's
    EXPECT_TRUE(intake.take(address(0), "POST").chunk);
}

TEST_F(Intake, SizesThatAreNotByteCountsFailTheFileBeforeAnythingIsMade) {
    for (const double size : {-1.0, 0.5, 1e300, 9007199254740992.0, std::nan("")}) {
        intake = SaveIntake(std::string(kOrigin), 30s);
        intake.begin(1, kToken, now);
        EXPECT_EQ(intake.size(1, size), Step::end) << size;
        EXPECT_EQ(intake.failure(1).cause, Cause::page_bytes);
    }
}

// A page that stops sending (hung, or a sender that lost its way) fails its save after the stall
// time; time the disk spends is not the page's.
TEST_F(Intake, AFileWaitingTooLongOnItsPageFailsAsSilent) {
    open(8);
    EXPECT_EQ(intake.next_deadline(), now + 30s);
    EXPECT_TRUE(intake.expire(now + 29s).empty());
    hold_write = true;
    now += 20s;
    EXPECT_TRUE(post(0, 4));
    EXPECT_EQ(intake.next_deadline(), std::nullopt);  // the disk is at it
    EXPECT_TRUE(intake.expire(now + 1h).empty());
    now += 1h;
    EXPECT_TRUE(end_write(held));
    EXPECT_EQ(intake.next_deadline(), now + 30s);
    const auto expired = intake.expire(now + 30s);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired.front().second, Step::drop);
    EXPECT_EQ(intake.failure(1).cause, Cause::page_silent);
    EXPECT_EQ(intake.failure(1).silent_for, 30s);
    EXPECT_EQ(intake.dropped(1), Step::end);
}

// A page that goes away fails the files still waiting for its bytes, however many of them came
// already; a file that has them all is finished without it.
TEST_F(Intake, APageGoneFailsOnlyFilesThatStillWaitForIt) {
    open(8);
    hold_write = true;
    EXPECT_TRUE(post(0, 8));
    intake.begin(2, std::string(32, 'b'), now);
    // Two files the page had sent half of: one whose half is on the disk, one whose half is
    // still being written.
    for (const SaveIntake::FileId id : {3u, 4u}) {
        const std::string token(32, static_cast<char>('a' + id - 1));
        intake.begin(id, token, now);
        ASSERT_EQ(intake.size(id, 8), Step::start);
        ASSERT_EQ(intake.started(id, true, now), Step::none);
        const SaveIntake::Taken taken =
            intake.take(std::string(kOrigin) + "/.save/" + token + "/0", "POST");
        ASSERT_TRUE(taken.chunk);
        Step step = Step::none;
        ASSERT_TRUE(intake.received(*taken.chunk, 4, true, step));
        if (id == 3) {
            ASSERT_TRUE(intake.written(id, 4, true, {}, step, now));
        }
        ASSERT_EQ(intake.phase(id), Phase::writing);
    }
    const auto gone = intake.page_gone(Cause::page_left);
    // The one still being written fails too, and waits for the disk before it is dropped.
    EXPECT_EQ(gone,
              (std::vector<std::pair<SaveIntake::FileId, Step>>{{2, Step::end}, {3, Step::drop}}));
    for (const SaveIntake::FileId id : {2u, 3u, 4u}) {
        EXPECT_EQ(intake.failure(id).cause, Cause::page_left) << id;
    }
    EXPECT_EQ(intake.phase(3), Phase::dropping);
    // The half still being written is dropped once the disk is done with it, and never named.
    Step step = Step::none;
    EXPECT_FALSE(intake.written(4, 4, true, {}, step, now));
    EXPECT_EQ(step, Step::drop);
    EXPECT_EQ(intake.dropped(4), Step::end);
    EXPECT_EQ(intake.failure(4).cause, Cause::page_left);

    EXPECT_TRUE(end_write(held));
    EXPECT_TRUE(ended());
    EXPECT_EQ(steps.end()[-2], Step::publish);
}

// A write the disk refused is never acknowledged: the page would take the bytes as saved.
TEST_F(Intake, AFailedWriteIsNotAcknowledgedAndDropsTheFile) {
    open(8);
    const SaveIntake::Taken taken = intake.take(address(0), "POST");
    ASSERT_TRUE(taken.chunk);
    Step step = Step::none;
    ASSERT_TRUE(intake.received(*taken.chunk, 8, true, step));
    const FolderFailure full{"/d", std::make_error_code(std::errc::no_space_on_device)};
    EXPECT_FALSE(intake.written(1, 8, false, full, step, now));
    EXPECT_EQ(step, Step::drop);
    EXPECT_EQ(intake.failure(1).folders.front().error, std::errc::no_space_on_device);
}

}  // namespace
}  // namespace tansy::gtk
