// Damaged and truncated Brotli streams through PageStore::fetch. The corpus starts from the page's
// own stream cut and flipped in places; libFuzzer mutates around it.
//
// The rules: the store gives the page, exactly, or nothing. It gives the page only for a complete
// stream with nothing after it that the library's own streaming decode turns into the page, and
// always for the intact stream. A damaged stream may well decode cleanly into other bytes, since
// Brotli carries no check of its own; the entry's recorded size and digest keep those out.
//
// The decoder is Debian's library, built without coverage instrumentation, so libFuzzer would be
// blind inside it. The reference decode below reports how far each input got instead (its result
// or error code, against how much of the input it read, and the size of the output) through
// libFuzzer's extra counters; an input that reaches a new pair is kept.
//
// A few bytes of Brotli can claim many megabytes of output. Inputs whose reference decode passes
// kOutputCap are dropped before the store sees them, so that the run stays within
// -malloc_limit_mb and -rss_limit_mb rather than being stopped by them.
#include "fuzz_common.hpp"
#include "page_store.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

using tansy::fuzz::broken;

constexpr std::size_t kOutputCap = std::size_t{1} << 20;

// Error codes run from -31 to 3; each input is placed by its code and by how many 32-byte steps
// of it the decoder read.
constexpr std::size_t kCodes = 36;
constexpr std::size_t kDepths = 512;
constexpr std::size_t kSizes = 64;
using Counters = std::array<std::uint8_t, kCodes * kDepths + kSizes>;
__attribute__((used, section("__libfuzzer_extra_counters"))) Counters g_reached;

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

struct Reference {
    bool over_cap = false;
    bool complete = false;  // one whole stream, every input byte used
    std::string out;
};

// The library's streaming decode in fixed slices of output, kept apart from the store's code.
Reference reference_decode(std::span<const std::uint8_t> in) {
    const std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) std::abort();
    Reference ref;
    std::size_t available_in = in.size();
    const std::uint8_t* next_in = in.data();
    std::array<std::uint8_t, 1 << 16> slice;
    BrotliDecoderResult result;
    do {
        std::size_t available_out = slice.size();
        std::uint8_t* next_out = slice.data();
        result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                               &available_out, &next_out, nullptr);
        ref.out.append(reinterpret_cast<const char*>(slice.data()), slice.size() - available_out);
        if (ref.out.size() > kOutputCap) {
            ref.over_cap = true;
            return ref;
        }
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    ref.complete = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;

    const int code = BrotliDecoderGetErrorCode(decoder.get());
    const std::size_t code_slot = static_cast<std::size_t>(std::clamp(code + 32, 0, 35));
    const std::size_t depth = std::min((in.size() - available_in) / 32, kDepths - 1);
    g_reached[code_slot * kDepths + depth] = 1;
    g_reached[kCodes * kDepths + std::bit_width(ref.out.size())] = 1;
    return ref;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> stream(data, size);
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const Reference ref = reference_decode(stream);
    if (ref.over_cap) return -1;  // not kept in the corpus either

    static const tansy::PageEntry stored = tansy::PageStore::embedded().entries().front();
    tansy::PageEntry entry = stored;
    entry.stream = stream;
    const tansy::PageEntry entries[] = {entry};
    const std::optional<std::string> fetched = tansy::PageStore(entries).fetch("/index.html");
    const std::string& page = tansy::fuzz::page_file();
    const bool decodes_to_page = ref.complete && ref.out == page;
    if (fetched && *fetched != page) broken("bytes other than the page", input);
    if (fetched && !decodes_to_page) broken("a stream that is not the page's gave the page", input);
    if (!fetched && decodes_to_page) broken("a stream of the page gave nothing", input);
    if (std::ranges::equal(stream, stored.stream) && !fetched) {
        broken("the intact stream did not give the page", input);
    }
    return 0;
}
