/*
 * Finds a page by key and hands it out decompressed and checked. PageStore::fetch looks up the
 * entry, brotli_decode expands its stream into a growing buffer, and page_digest hashes the result
 * for comparison with the entry. A failure at any step gives nullopt, so a caller cannot tell an
 * absent key from a damaged stream.
 */
#include "page_store.hpp"

#include <brotli/decode.h>
#include <xxhash.h>

#include <algorithm>
#include <memory>

namespace tansy {
namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stream) {
    const std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    // The floor of 16 matters for an empty stream: a buffer of size 0 would stay 0 when doubled.
    std::string out(std::max<std::size_t>(stream.size(), 16), '\0');
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    std::size_t produced = 0;
    for (;;) {
        std::size_t available_out = out.size() - produced;
        // Worked out anew each round, because the resize below may move the buffer.
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + produced);
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // The decoder lowers available_out by what it wrote: with 100 bytes of buffer and 30 left
        // over, 70 are produced.
        produced = out.size() - available_out;
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (available_in != 0) return std::nullopt;
                out.resize(produced);
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                out.resize(out.size() * 2);
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream ended early
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
    }
}

std::uint64_t page_digest(std::string_view bytes) {
    return XXH3_64bits(bytes.data(), bytes.size());
}

std::optional<std::string> PageStore::fetch(std::string_view key) const {
    // A linear search; should a key occur twice, the first entry wins.
    const auto entry = std::ranges::find(m_entries, key, &PageEntry::key);
    if (entry == m_entries.end()) return std::nullopt;
    std::optional<std::string> bytes = brotli_decode(entry->stream);
    // The size is compared first, so a wrong length is refused without hashing.
    if (!bytes || bytes->size() != entry->size || page_digest(*bytes) != entry->digest) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace tansy
