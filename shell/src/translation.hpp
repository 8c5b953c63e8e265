// The program's own texts in the user's language. Each text is written in English as a whole
// sentence with named placeholders ("Could not save {files} in {folder}."), so that a translation
// can put the pieces in its own order; the page's texts and the fixed texts (the window title,
// the missing-runtime dialog, the "Failed to setup app: " line) do not come through here.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tansy {

// The catalogue's name, as installed under <locale folder>/<language>/LC_MESSAGES/.
inline constexpr const char* kTextDomain = "tansyfold";

// Makes tr() answer in the user's language. Called once, first thing in main, while no other
// thread runs: Linux takes the locale from the environment (which also gives the system's own
// texts, strerror's among them, in that language) and binds the catalogues installed beside the
// program; Windows chooses among its built-in catalogues by the user's interface language.
void use_user_language();

// The text for `english` in the user's language, or `english` itself where the catalogue has none.
// `english` is a string literal: it is the key the catalogue is looked up by, and how
// scripts/translations finds the texts to translate.
std::string tr(const char* english);

struct Placeholder {
    std::string_view name;
    std::string_view value;
};

// `pattern` with every "{name}" of `values` replaced by its value, in one pass: a value is never
// read for placeholders itself (a file may well be called "{folder}"). Unknown names stay.
std::string fill(std::string_view pattern, std::initializer_list<Placeholder> values);

}  // namespace tansy
