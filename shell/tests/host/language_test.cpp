// The program in its user's language: its own texts come from the catalogue that LANGUAGE,
// LC_MESSAGES and LANG choose (built beside the program in the build tree, as installed), and
// the system's reasons for a failure come in the same language.
#include "harness.hpp"
#include "message_catalogue.hpp"
#include "page_fixture.hpp"
#include "page_recovery.hpp"

#include <gtest/gtest.h>

#include <locale.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tansy::test {
namespace {

namespace fs = std::filesystem;

using Vars = std::map<std::string, std::string>;

constexpr const char* kKoreanLocale = "ko_KR.UTF-8";

// The Korean catalogue as the build made it, and its bytes, which it reads in place.
struct Catalogue {
    Catalogue() {
        std::ifstream in(fs::path(TANSY_LOCALE_DIR) / "ko/LC_MESSAGES/tansyfold.mo",
                         std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        texts = MessageCatalogue::read(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
    std::string bytes;
    std::optional<MessageCatalogue> texts;
};

// The system's text for `error` in `locale`, as the C library gives it to the program.
std::string reason(int error, const char* locale) {
    const locale_t loc = newlocale(LC_ALL_MASK, locale, nullptr);
    if (loc == nullptr) return {};
    std::string text = strerror_l(error, loc);
    freelocale(loc);
    return text;
}

bool all_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Hangul syllables (U+AC00 to U+D7A3) are three bytes in UTF-8 that start with 0xEA to 0xED.
bool has_hangul(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0xEA && byte <= 0xED;
    });
}

class Language : public testing::Test {
  protected:
    void SetUp() override {
        // Without the locale, gettext and the C library would quietly answer in English.
        const locale_t korean = newlocale(LC_ALL_MASK, kKoreanLocale, nullptr);
        ASSERT_NE(korean, nullptr) << kKoreanLocale << " is not generated here; scripts/setup "
                                   << "generates it";
        freelocale(korean);
        ASSERT_TRUE(catalogue.texts) << "no Korean catalogue in " << TANSY_LOCALE_DIR;
    }

    static void speak(ProgramEnv& program_env, const Vars& language) {
        for (const auto& [name, value] : language) program_env.vars[name] = value;
    }

    VirtualDisplay display;
    Catalogue catalogue;
};

TEST_F(Language, TheProgramsTextsComeInTheLanguageTheUserChose) {
    // This process never sets a locale, so tr() gives it the English text, the catalogue's key.
    const std::string english = PageRecovery::message(PageRecovery::Action::reload);
    const auto korean = catalogue.texts->find(english);
    ASSERT_TRUE(korean) << "po/ko.po has no translation of: " << english;

    const struct {
        const char* name;
        Vars language;
        bool in_korean;
    } cases[] = {
        {"LANGUAGE=ko", {{"LANG", kKoreanLocale}, {"LANGUAGE", "ko"}}, true},
        {"a Korean LANG alone", {{"LANG", kKoreanLocale}}, true},
        {"a Korean LC_MESSAGES", {{"LANG", "C.UTF-8"}, {"LC_MESSAGES", kKoreanLocale}}, true},
        {"LANGUAGE=en before a Korean LANG", {{"LANG", kKoreanLocale}, {"LANGUAGE", "en"}}, false},
        {"the C locale", {{"LANG", "C.UTF-8"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramEnv program_env(display);
        speak(program_env, c.language);
        Driver driver(program_env);
        const Reply text = driver.send("translate " + nlohmann::json(english).dump());
        ASSERT_TRUE(text.ok) << text.value;
        EXPECT_EQ(text.value, c.in_korean ? std::string(*korean) : english);
    }
}

class FailedSave : public Language {
  protected:
    struct Told {
        std::string text;
        fs::path downloads;
    };

    // The bar's text after a save of Key.sav and user.dat into a read-only download folder, told
    // to a user who speaks `language`, and that folder. Skips the test where no file system can
    // be mounted.
    void save_where_nothing_can_be_written(const Vars& language, Told& told) {
        ProgramEnv program_env(display);
        speak(program_env, language);
        told.downloads = program_env.downloads();
        const Tmpfs folder(told.downloads, "size=1m", MS_RDONLY);
        if (!folder.mounted()) {
            GTEST_SKIP() << "cannot mount a file system here (" << folder.why_not()
                         << "); the tests run as root in CI";
        }
        Driver driver(program_env);
        driver.wait_load();
        driver.js(R"(
            await handleFiles([new File([new Uint8Array(800)], 'Key.sav'),
                               new File([new Uint8Array(32)], 'user.dat')]);
            saveFiles();
            return true;)");
        nlohmann::json notices;
        EXPECT_TRUE(eventually(
            [&] {
                notices = driver.send("notices").value;
                for (const auto& message : notices["messages"]) {
                    if (message["kind"] == "problem") told.text = message["text"];
                }
                return !told.text.empty();
            },
            60s))
            << notices;
    }

    // Checks what the English and the Korean text share: the files and the folder in place, and
    // the system's reason in the language of `locale`.
    void expect_names_and_reason(const std::string& text, const fs::path& folder,
                                 const char* locale) {
        for (const std::string& part : {std::string("Key.sav"), std::string("user.dat"),
                                        folder.string(), reason(EROFS, locale)}) {
            EXPECT_NE(text.find(part), std::string::npos) << "no '" << part << "' in: " << text;
        }
    }
};

TEST_F(FailedSave, IsToldInEnglishUnderLanguageEn) {
    Told told;
    save_where_nothing_can_be_written({{"LANG", kKoreanLocale}, {"LANGUAGE", "en"}}, told);
    if (IsSkipped()) return;
    const auto& [text, downloads] = told;
    expect_names_and_reason(text, downloads, "C");
    EXPECT_NE(text.find("Could not save"), std::string::npos) << text;
    EXPECT_TRUE(all_ascii(text)) << text;
}

TEST_F(FailedSave, IsToldInKoreanUnderLanguageKo) {
    Told told;
    save_where_nothing_can_be_written({{"LANG", kKoreanLocale}, {"LANGUAGE", "ko"}}, told);
    if (IsSkipped()) return;
    const auto& [text, downloads] = told;
    expect_names_and_reason(text, downloads, kKoreanLocale);
    // What is left of the text once the files, the folder and the reason are out is the
    // translation's own wording: Korean, with no English word in it.
    std::string wording = text;
    for (const std::string& part : {downloads.string(), reason(EROFS, kKoreanLocale),
                                    std::string("Key.sav"), std::string("user.dat")}) {
        for (std::size_t at; (at = wording.find(part)) != std::string::npos;) {
            wording.erase(at, part.size());
        }
    }
    EXPECT_TRUE(has_hangul(wording)) << text;
    EXPECT_FALSE(std::ranges::any_of(wording, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    })) << text;
}

}  // namespace
}  // namespace tansy::test
