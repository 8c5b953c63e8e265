// The page compiled into the program: a read-only table from key to one Brotli stream.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tansy {

struct PageEntry {
    std::string_view key;  // "/" + path components, compared byte for byte
    std::span<const std::uint8_t> stream;
    // What the stream decodes to, recorded at build time. Brotli carries no check of its own: a
    // damaged stream can decode cleanly into other bytes, which these catch.
    std::size_t size;
    std::uint64_t digest;  // XXH3, 64 bits
};

class PageStore {
  public:
    explicit PageStore(std::span<const PageEntry> entries) : m_entries(entries) {}

    // The table the build made from the page folder.
    static PageStore embedded();

    // Decodes the entry's whole stream into a fresh buffer on every call. Nothing when the key is
    // not stored, or when the stream is damaged, truncated or followed by stray bytes, or decodes
    // to anything but the recorded size and digest.
    std::optional<std::string> fetch(std::string_view key) const;

    std::span<const PageEntry> entries() const { return m_entries; }

  private:
    std::span<const PageEntry> m_entries;
};

// The digest recorded for an entry: XXH3 with 64 bits, fast enough to check on every request.
std::uint64_t page_digest(std::string_view bytes);

// Decodes one complete Brotli stream. The first buffer has the stream's own size and grows as
// needed. Exposed apart from the store for the fuzzer and the benchmarks.
std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace tansy
