// A compiled message catalogue, as msgfmt makes it from po/<language>.po (GNU's .mo format), read
// in place. Linux leaves this to gettext; the Windows program, with no gettext to load files,
// carries its catalogues inside and looks texts up here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tansy {

class MessageCatalogue {
  public:
    // The catalogue in `bytes`, which must outlive it; nothing when they are not one (a foreign
    // magic number, a major revision this reader does not know, tables or texts that run past the
    // end, texts out of order).
    static std::optional<MessageCatalogue> read(std::span<const std::uint8_t> bytes);

    // The translation of `english`, or nothing where the catalogue has none.
    std::optional<std::string_view> find(std::string_view english) const;

  private:
    struct Entry {
        std::string_view english;
        std::string_view translation;
    };
    explicit MessageCatalogue(std::vector<Entry> entries) : m_entries(std::move(entries)) {}

    std::vector<Entry> m_entries;  // in the catalogue's order, which is byte order of `english`
};

}  // namespace tansy
