// How a save is told in the bar over the page, alike on both hosts: a save that runs longer than
// kSaveProgressAfter shows which files it writes and how far it is; at its end the bar says what
// failed, where a file landed under another name than the page asked, or, after a long save, that
// it is done. A save that ends well and quickly shows nothing: the page has said so already.
#pragma once

#include "downloads.hpp"

#include <chrono>
#include <string>

namespace tansy {

// Saves of the game's real files (a few KiB) end long before this and show nothing new.
inline constexpr std::chrono::milliseconds kSaveProgressAfter{500};
// How long the word that a long save is done stays.
inline constexpr std::chrono::milliseconds kSaveDoneShownFor{4000};
// A file of a save that gets no byte nearer its end for this long is given up and told so: the
// page reads each 4 MiB of a file from memory, and the engine writes it, in far less, even on a
// loaded machine.
inline constexpr std::chrono::milliseconds kSaveStallAfter{30000};

// What the bar shows of a save that has ended.
struct SaveEnd {
    bool problem = false;  // some file failed: told as a problem
    // Failures and files under other names stay until the user puts them away; the word that a
    // long save is done goes by itself after kSaveDoneShownFor, and a quick one shows nothing.
    bool lasting = false;
    std::string text;
};

SaveEnd save_end(const SaveReport& report);

}  // namespace tansy
