// Compiled catalogues read in place, and the choice among those built into the program.
#include "message_catalogue.hpp"
#include "built_in_catalogues.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tansy {
namespace {

using Texts = std::vector<std::pair<std::string, std::string>>;

// A catalogue as msgfmt lays it out: header, the two tables, then the texts, each ending in NUL.
std::vector<std::uint8_t> catalogue_bytes(const Texts& texts, bool big_endian = false) {
    std::vector<std::uint8_t> bytes;
    // Writes a word byte by byte, whatever the byte order of the machine: 0x950412de becomes de 12
    // 04 95, or 95 04 12 de when big_endian is set.
    const auto put = [&](std::uint32_t word) {
        for (int i = 0; i < 4; ++i) {
            const int shift = big_endian ? 24 - 8 * i : 8 * i;
            bytes.push_back(static_cast<std::uint8_t>(word >> shift));
        }
    };
    const auto count = static_cast<std::uint32_t>(texts.size());
    // The header is seven words, and each table takes 8 bytes an entry for a length and an offset.
    // With the four entries of kTexts the tables start at 28 and 60 and the texts at 92.
    const std::uint32_t originals = 28;
    const std::uint32_t translations = originals + 8 * count;
    std::uint32_t at = translations + 8 * count;
    put(0x950412de);
    put(0);
    put(count);
    put(originals);
    put(translations);
    put(0);
    put(0);
    std::string pool;
    // Both calls add to one pool, so the translations follow the originals. A length leaves out
    // the closing NUL but the next offset counts it: the empty first text of kTexts sits at 92,
    // the second at 93.
    const auto table = [&](auto member) {
        for (const auto& entry : texts) {
            const std::string& text = entry.*member;
            put(static_cast<std::uint32_t>(text.size()));
            put(at + static_cast<std::uint32_t>(pool.size()));
            pool += text;
            pool += '\0';
        }
    };
    table(&std::pair<std::string, std::string>::first);
    table(&std::pair<std::string, std::string>::second);
    bytes.insert(bytes.end(), pool.begin(), pool.end());
    return bytes;
}

// Writes the low byte first, so it suits only catalogues built with big_endian false; the four
// bytes must already exist.
void put_word(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// Entries stay sorted by the bytes of their originals, capitals before small letters, because a
// catalogue out of order is refused. The last original states its length, 10, since a plain
// literal would end at the NUL between singular and plural.
const Texts kTexts = {
    {"", "Content-Type: text/plain; charset=UTF-8\n"},
    {"Could not save {files} in {folder}.", "{folder}에 {files}을(를) 저장하지 못했어요."},
    {"Save editor", "세이브 에디터"},
    {std::string("file\0files", 10), std::string("파일", 6)},
};

TEST(MessageCatalogue, FindsEachTextInEitherByteOrder) {
    for (const bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
        const std::vector<std::uint8_t> bytes = catalogue_bytes(kTexts, big_endian);
        const auto catalogue = MessageCatalogue::read(bytes);
        ASSERT_TRUE(catalogue);
        EXPECT_EQ(catalogue->find("Save editor"), "세이브 에디터");
        EXPECT_EQ(catalogue->find("Could not save {files} in {folder}."),
                  "{folder}에 {files}을(를) 저장하지 못했어요.");
        // A plural entry answers for its singular form.
        EXPECT_EQ(catalogue->find("file"), "파일");
        // Only an exact match counts: not the start of an entry, nor one with a space added, nor a
        // text that would sort between two entries.
        EXPECT_EQ(catalogue->find("Save"), std::nullopt);
        EXPECT_EQ(catalogue->find("Save editor "), std::nullopt);
        EXPECT_EQ(catalogue->find("Zzz"), std::nullopt);
    }
}

TEST(MessageCatalogue, RefusesWhatIsNotAWholeCatalogue) {
    const std::vector<std::uint8_t> good = catalogue_bytes(kTexts);
    const std::vector<std::uint8_t> out_of_order = catalogue_bytes({{"b", "x"}, {"a", "y"}});
    const struct {
        const char* name;
        // Some of these values would seem to fit if sums wrapped at 32 bits: 0x40000000 entries of
        // 8 bytes come to 0, a 32-byte table at 0xfffffff0 ends at 0x10, and a text at 93 of
        // length 0xffffffff ends at 92.
        std::function<void(std::vector<std::uint8_t>&)> damage;
    } cases[] = {
        {"empty", [](auto& b) { b.clear(); }},
        {"header cut short", [](auto& b) { b.resize(20); }},
        {"texts cut short", [](auto& b) { b.resize(b.size() - 3); }},
        {"foreign magic number", [](auto& b) { put_word(b, 0, 0x12345678); }},
        {"major revision 2", [](auto& b) { put_word(b, 4, 0x00020000); }},
        {"count beyond the file", [](auto& b) { put_word(b, 8, 0x40000000); }},
        {"table beyond the file", [](auto& b) { put_word(b, 16, 0xfffffff0); }},
        {"text beyond the file", [](auto& b) { put_word(b, 28 + 8, 0xffffffff); }},
        {"texts out of order", [&](auto& b) { b = out_of_order; }},
    };
    // Shows that each refusal below comes from the damage, which is done to a fresh copy every
    // time.
    EXPECT_TRUE(MessageCatalogue::read(good));
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        EXPECT_FALSE(MessageCatalogue::read(bytes)) << c.name;
    }
}

TEST(BuiltInCatalogues, TheRegionalCatalogueComesFirstAndNoneMeansEnglish) {
    // "pt" stands before "pt_BR", so taking the first entry that fits the language would fail for
    // Brazil. "kok" must not match "ko" by its first letters.
    const BuiltInCatalogue catalogues[] = {{"ko", {}}, {"pt", {}}, {"pt_BR", {}}};
    const struct {
        std::string_view language, region;
        const char* chosen;  // nullptr: English
    } cases[] = {
        {"ko", "KR", "ko"}, {"ko", "KP", "ko"},    {"ko", "", "ko"},  {"pt", "BR", "pt_BR"},
        {"pt", "PT", "pt"}, {"en", "US", nullptr}, {"", "", nullptr}, {"kok", "IN", nullptr},
    };
    for (const auto& c : cases) {
        const BuiltInCatalogue* chosen = choose_catalogue(catalogues, c.language, c.region);
        EXPECT_EQ(chosen ? chosen->language : "English", c.chosen ? c.chosen : "English")
            << c.language << "_" << c.region;
    }
}

// The program's own catalogues, compiled from po/ at build time, are whole and carry the
// translations of the texts the sources mark.
TEST(BuiltInCatalogues, EveryLanguageOfThePoFolderIsBuiltInAndReadable) {
    const auto catalogues = built_in_catalogues();
    std::vector<std::string_view> languages;
    for (const BuiltInCatalogue& catalogue : catalogues) {
        languages.push_back(catalogue.language);
        const auto read = MessageCatalogue::read(catalogue.bytes);
        ASSERT_TRUE(read) << catalogue.language;
        // A missing entry falls back to the English text and so fails just as an untranslated one
        // does.
        EXPECT_NE(read->find("Save editor").value_or("Save editor"), "Save editor")
            << catalogue.language;
    }
    // With an empty list the loop above would check nothing; this makes sure it had at least
    // Korean to read.
    EXPECT_NE(std::ranges::find(languages, "ko"), languages.end());
}

}  // namespace
}  // namespace tansy
