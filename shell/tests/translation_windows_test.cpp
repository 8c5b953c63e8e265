// The Windows program's language, run under Wine: the user's interface language chooses among the
// catalogues built into the program. Wine derives that language from LANG, LC_ALL and LC_MESSAGES;
// the ctest entries windows.language.* run this with a Korean and an English one and say which
// in TANSY_TEST_UI_LANGUAGE.
#include "built_in_catalogues.hpp"
#include "message_catalogue.hpp"
#include "page_recovery.hpp"
#include "translation.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace tansy {
namespace {

bool all_ascii(const std::string& text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

TEST(UserLanguage, TextsFollowTheUserInterfaceLanguage) {
    const LANGID ui = GetUserDefaultUILanguage();
    const bool korean = PRIMARYLANGID(ui) == LANG_KOREAN;
    if (const char* expected = std::getenv("TANSY_TEST_UI_LANGUAGE")) {
        ASSERT_EQ(korean ? "ko" : "en", std::string(expected))
            << "the interface language is 0x" << std::hex << ui;
    }
    const BuiltInCatalogue* ko = choose_catalogue(built_in_catalogues(), "ko", "KR");
    ASSERT_NE(ko, nullptr);
    const auto catalogue = MessageCatalogue::read(ko->bytes);
    ASSERT_TRUE(catalogue);
    const std::string korean_text(catalogue->find("Save editor").value_or(""));
    ASSERT_FALSE(korean_text.empty());

    use_user_language();
    EXPECT_EQ(tr("Save editor"), korean ? korean_text : "Save editor");
    const std::string stopped = PageRecovery::message(PageRecovery::Action::reload);
    EXPECT_EQ(all_ascii(stopped), !korean) << stopped;
}

}  // namespace
}  // namespace tansy
