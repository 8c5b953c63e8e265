// Windows has no gettext: the catalogues are built into the program (built_in_catalogues), and the
// user's interface language chooses among them, as Windows' own texts are chosen.
#include "built_in_catalogues.hpp"
#include "message_catalogue.hpp"
#include "translation.hpp"

#include <windows.h>

#include <optional>
#include <string>

namespace tansy {
namespace {

std::string locale_info(LCID locale, LCTYPE item) {
    char text[16] = {};
    return GetLocaleInfoA(locale, item, text, sizeof text) > 0 ? std::string(text) : std::string();
}

// Chosen once, on first use; read-only after that.
const std::optional<MessageCatalogue>& user_catalogue() {
    static const std::optional<MessageCatalogue> catalogue =
        []() -> std::optional<MessageCatalogue> {
        const LCID locale = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
        const BuiltInCatalogue* chosen =
            choose_catalogue(built_in_catalogues(), locale_info(locale, LOCALE_SISO639LANGNAME),
                             locale_info(locale, LOCALE_SISO3166CTRYNAME));
        return chosen != nullptr ? MessageCatalogue::read(chosen->bytes) : std::nullopt;
    }();
    return catalogue;
}

}  // namespace

void use_user_language() {
    user_catalogue();
}

std::string tr(const char* english) {
    if (const auto& catalogue = user_catalogue()) {
        if (const auto translation = catalogue->find(english)) return std::string(*translation);
    }
    return english;
}

}  // namespace tansy
