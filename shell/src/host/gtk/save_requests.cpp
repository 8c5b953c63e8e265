// The requests of the program's scheme that carry a save's bytes: each is taken whole or refused,
// and answered once its bytes are on the disk.
#include "saves.hpp"

#include <algorithm>
#include <utility>

namespace tansy::gtk {
namespace {

using RequestPtr = std::shared_ptr<WebKitURISchemeRequest>;

// The page's fetch rejects on this, and the sender script then gives the file up with an abort
// message.
void refuse(WebKitURISchemeRequest* request, const char* why) {
    const GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, why));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// An empty body is enough of an answer: the sender script looks only at response.ok before it
// posts its next chunk.
void accept(WebKitURISchemeRequest* request) {
    const auto empty = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new());
    webkit_uri_scheme_request_finish(request, empty.get(), 0, "text/plain");
}

// Reads on the calling thread, piece by piece as read_chunk_body asks. A read that comes back
// short without an error means that the stream has ended.
ChunkBody body_of(WebKitURISchemeRequest* request, std::uint64_t limit) {
    const auto stream =
        GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!stream) return {};
    return read_chunk_body(limit, [&](std::span<std::byte> into) {
        gsize got = 0;
        const bool read =
            g_input_stream_read_all(stream.get(), into.data(), into.size(), &got, nullptr, nullptr);
        return BodyRead{got, !read};
    });
}

}  // namespace

bool Saves::take_request(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!path || !std::string_view(path).starts_with(kSavePath)) return false;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // The whole address counts, its scheme and host with its path: a save's bytes come to the
    // program's own origin alone.
    const SaveIntake::Taken taken = m_intake.take(uri ? uri : "", method ? method : "");
    const std::optional<SaveIntake::Chunk>& chunk = taken.chunk;
    if (!chunk) {
        refuse(request, taken.refused);
        // A refusal can also decide the fate of a file the intake knows; where file_of finds none,
        // step ignores the null pointer.
        step(file_of(taken.failed), taken.step);
        watch_stalls();
        return true;
    }
    const std::shared_ptr<File> file = file_of(chunk->id);
    ChunkBody body = body_of(request, chunk->limit);
    Step next = Step::none;
    // The length that really arrived is checked against the admitted chunk before a byte goes to
    // the disk; on a mismatch `next` says what becomes of the file.
    if (!m_intake.received(*chunk, body.bytes.size(), body.whole, next)) {
        refuse(request, body.whole ? "bytes that do not fit the file" : "the body was not read");
        step(file, next);
        watch_stalls();
        return true;
    }
    // The request is still open when this returns: true means only that it was taken, and the
    // answer comes from the second function in write().
    write(file, *chunk, std::move(body.bytes), request);
    return true;
}

void Saves::write(const std::shared_ptr<File>& file, const SaveIntake::Chunk& chunk,
                  std::vector<std::byte> bytes, WebKitURISchemeRequest* request) {
    auto held = std::make_shared<std::vector<std::byte>>(std::move(bytes));
    // Taken now, because the worker has emptied the buffer by the time the second function needs
    // the count.
    const std::uint64_t length = held->size();
    auto error = std::make_shared<std::error_code>();
    // The second function holds its own reference to the request, which must outlive take_request
    // until it is answered.
    m_work.run(
        [file, held, offset = chunk.offset, error] {
            *error = file->start.file->write_at(*held, offset);
            // clear() alone keeps the capacity; shrink_to_fit asks for the chunk's memory back
            // while still on the worker.
            held->clear();
            held->shrink_to_fit();
        },
        [this, file, length, error,
         request = RequestPtr(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                              [](WebKitURISchemeRequest* held) { g_object_unref(held); })] {
            Step next = Step::none;
            // The intake hears of failed writes too, as it chooses the next step; an error_code
            // that tests false means success.
            if (m_intake.written(file->id, length, !*error, {file->folder(), *error}, next,
                                 SaveIntake::Clock::now())) {
                file->save->report.wrote(file->id, length);
                m_notices.progressed(*file->save);
                accept(request.get());
            } else {
                refuse(request.get(), "the save has failed");
            }
            step(file, next);
            watch_stalls();
        });
}

}  // namespace tansy::gtk
