// Damaged and truncated Brotli streams through PageStore::fetch. The corpus starts from the page's
// own stream cut and flipped in places; libFuzzer mutates around it.
//
// The rules: the intact stream gives exactly the page; any other input gives exactly what the
// library's own streaming decode makes of it when that is one complete stream with nothing after
// it, and nothing otherwise. A damaged stream may well decode cleanly into other bytes: Brotli
// carries no check of its own, so "the page or nothing" is not a rule the decoder can keep.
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
__attribute__((used, section("__libfuzzer_extra_counters")))
std::array<std::uint8_t, kCodes * kDepths + kSizes> g_reached;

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

    const tansy::PageEntry entries[] = {{"/index.html", stream}};
    const std::optional<std::string> fetched = tansy::PageStore(entries).fetch("/index.html");
    if (ref.complete) {
        if (!fetched) broken("a complete stream gave nothing", input);
        if (*fetched != ref.out) broken("bytes differ from the library's decode", input);
    } else if (fetched) {
        broken("a damaged, truncated or overlong stream gave bytes", input);
    }

    static const std::span<const std::uint8_t> intact =
        tansy::PageStore::embedded().entries().front().stream;
    if (std::ranges::equal(stream, intact) && fetched != tansy::fuzz::page_file()) {
        broken("the intact stream did not give the page", input);
    }
    return 0;
}
