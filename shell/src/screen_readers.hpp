// Whether a screen reader can read the page on this system. On Linux the engine runs the page in a
// process of its own and hands the page's accessible tree to GTK, which passes such trees on to
// screen readers only from version 4.14 on; with an older GTK a screen reader sees the window and
// an empty web view.
#pragma once

#include <optional>
#include <string>

namespace tansy {

struct ToolkitVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned micro = 0;
};

// The first GTK that passes the page's tree on.
inline constexpr ToolkitVersion kPageReachesScreenReadersFrom{4, 14, 0};

bool page_reaches_screen_readers(ToolkitVersion toolkit);

// What to tell the user, once, when a screen reader runs on a system whose GTK cannot pass the
// page to it; nothing otherwise.
std::optional<std::string> screen_reader_notice(ToolkitVersion toolkit, bool screen_reader_running);

}  // namespace tansy
