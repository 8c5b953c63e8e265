#include "message_catalogue.hpp"

#include <algorithm>

namespace tansy {
namespace {

constexpr std::uint32_t kMagic = 0x950412de;

// The catalogue's words, in the byte order of the machine that wrote it.
class Words {
  public:
    Words(std::span<const std::uint8_t> bytes, bool big_endian)
        : m_bytes(bytes), m_big_endian(big_endian) {}

    std::optional<std::uint32_t> at(std::uint64_t offset) const {
        if (offset > m_bytes.size() || m_bytes.size() - offset < 4) return std::nullopt;
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t byte = m_bytes[offset + (m_big_endian ? i : 3 - i)];
            word = word << 8 | byte;
        }
        return word;
    }

  private:
    std::span<const std::uint8_t> m_bytes;
    bool m_big_endian;
};

// The text that the table entry at `offset` (length, then offset) points to. A text of several
// parts (a plural's forms) keeps only its first, which is what a lookup compares.
std::optional<std::string_view> text_at(std::span<const std::uint8_t> bytes, const Words& words,
                                        std::uint64_t offset) {
    const auto length = words.at(offset);
    const auto start = words.at(offset + 4);
    if (!length || !start || *start > bytes.size() || bytes.size() - *start <= *length) {
        return std::nullopt;
    }
    const std::string_view whole(reinterpret_cast<const char*>(bytes.data()) + *start, *length);
    return whole.substr(0, whole.find('\0'));
}

}  // namespace

std::optional<MessageCatalogue> MessageCatalogue::read(std::span<const std::uint8_t> bytes) {
    const auto little = Words(bytes, false).at(0);
    if (!little) return std::nullopt;
    const bool big_endian = *little != kMagic;
    const Words words(bytes, big_endian);
    if (words.at(0) != kMagic) return std::nullopt;
    // Revisions 0 and 1 share the tables read here; a new major revision may not.
    const auto revision = words.at(4);
    const auto count = words.at(8);
    const auto originals = words.at(12);
    const auto translations = words.at(16);
    if (!revision || *revision >> 16 > 1 || !count || !originals || !translations) {
        return std::nullopt;
    }
    // Each entry takes 8 bytes in each table and at least one byte of text: a count past that is
    // a damaged file, not a reason to reserve gigabytes.
    if (*count > bytes.size() / 8) return std::nullopt;

    std::vector<Entry> entries;
    entries.reserve(*count);
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto english = text_at(bytes, words, *originals + i * 8);
        const auto translation = text_at(bytes, words, *translations + i * 8);
        if (!english || !translation) return std::nullopt;
        if (!entries.empty() && !(entries.back().english < *english)) return std::nullopt;
        entries.push_back({*english, *translation});
    }
    return MessageCatalogue(std::move(entries));
}

std::optional<std::string_view> MessageCatalogue::find(std::string_view english) const {
    const auto entry = std::ranges::lower_bound(m_entries, english, {}, &Entry::english);
    if (entry == m_entries.end() || entry->english != english) return std::nullopt;
    return entry->translation;
}

}  // namespace tansy
