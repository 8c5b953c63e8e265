// Linux speaks the user's language through gettext, as the desktop's programs do: the catalogues
// are .mo files in the install's locale folder, chosen by LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
#include "translation.hpp"

#include <libintl.h>

#include <clocale>
#include <filesystem>
#include <system_error>

namespace tansy {

void use_user_language() {
    std::setlocale(LC_ALL, "");
    // The locale folder, found from the program's own place: <prefix>/bin/tansyfold reads
    // <prefix>/share/locale however the install's prefix was chosen, and the build tree keeps the
    // same layout, so a program run from it reads the catalogues built beside it. Where the
    // program cannot be found, gettext's own folder it is.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path folder =
            (program.parent_path() / TANSY_LOCALE_FROM_PROGRAM).lexically_normal();
        bindtextdomain(kTextDomain, folder.c_str());
    }
    // GTK takes UTF-8, whatever the locale's own character set.
    bind_textdomain_codeset(kTextDomain, "UTF-8");
}

std::string tr(const char* english) {
    return dgettext(kTextDomain, english);
}

}  // namespace tansy
