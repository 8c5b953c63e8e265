/*
 * Compares the toolkit's version with the first that passes pages on, and words a translated
 * notice when a screen reader runs on an older one.
 */
#include "screen_readers.hpp"

#include "translation.hpp"

#include <tuple>

namespace tansy {

bool page_reaches_screen_readers(ToolkitVersion toolkit) {
    const ToolkitVersion from = kPageReachesScreenReadersFrom;
    // Tuples compare field by field as numbers, so 4.9.5 is older than 4.14.0.
    return std::tie(toolkit.major, toolkit.minor, toolkit.micro) >=
           std::tie(from.major, from.minor, from.micro);
}

std::optional<std::string> screen_reader_notice(ToolkitVersion toolkit,
                                                bool screen_reader_running) {
    if (!screen_reader_running || page_reaches_screen_readers(toolkit)) return std::nullopt;
    const std::string version = std::to_string(toolkit.major) + "." +
                                std::to_string(toolkit.minor) + "." + std::to_string(toolkit.micro);
    // tr receives the text with {version} still in it, so one translation serves every version;
    // rewording the English changes the text it is looked up by.
    return fill(tr("Your screen reader cannot read this page here: this system's GTK {version} "
                   "cannot pass web pages on to screen readers. On a newer system, with GTK 4.14 "
                   "or later (Debian 13, Ubuntu 24.04 or newer), it can."),
                {{"version", version}});
}

}  // namespace tansy
