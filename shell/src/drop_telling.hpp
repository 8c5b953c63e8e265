// What the bar over the page says of files dropped on the window that were not handed to the
// page: which, and why, in the user's language.
#pragma once

#include <span>
#include <string>
#include <system_error>

namespace tansy {

struct SkippedDrop {
    enum class Why {
        folder,
        pipe,        // a FIFO or a socket: reading it could wait for ever
        device,      // reading it could never end (/dev/zero) or act on the device
        not_a_file,  // any other kind of entry
        not_local,   // no path on this computer (a remote location)
        unreadable,  // the system's reason in `error`
    };
    std::string name;  // as the user sees it
    Why why = Why::not_a_file;
    std::error_code error;
};

// One sentence per file, in the order given; empty when none was skipped.
std::string skipped_drops_message(std::span<const SkippedDrop> skipped);

}  // namespace tansy
