// How a save is told in the bar over the page, alike on both hosts: a save that runs longer than
// kSaveProgressAfter shows which files it writes and how far it is, and every save ends with one
// message of the program's own: where the files are, with a button that shows them in the file
// manager; what failed; or where a file landed under another name than the page asked, and what
// to copy into the game's folder under which name. Each such end is told to screen readers once.
#pragma once

#include "downloads.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tansy {

// Saves of the game's real files (a few KiB) end long before this and show no progress.
inline constexpr std::chrono::milliseconds kSaveProgressAfter{500};
// How long the word of where a save's files are stays, counted again each time the pointer or the
// keyboard leaves the bar (it stays while either is in it). Long enough to read its two lines and
// reach its button from the page with the keyboard or a screen reader, and the twenty seconds
// that WCAG's timing guidance gives a user to ask for more time.
inline constexpr std::chrono::milliseconds kSaveEndShownFor{20000};
// A file of a save that gets no byte nearer its end for this long is given up and told so: the
// page reads each 4 MiB of a file from memory, and the engine writes it, in far less, even on a
// loaded machine.
inline constexpr std::chrono::milliseconds kSaveStallAfter{30000};

// What the bar shows of a save that has ended.
struct SaveEnd {
    bool problem = false;  // some file failed: told as a problem, and urgently to screen readers
    // Failures and files under other names stay until the user puts them away: there is still
    // something to do. The word of where the files are goes by itself after kSaveEndShownFor.
    bool lasting = false;
    std::string text;
    // The files that landed, which the message's button shows in the file manager; no button
    // when none did.
    std::vector<std::filesystem::path> landed;
    // The page tells the user that its files were saved as it hands them over; when some file
    // failed that is not so, and the page's word is taken back as the bar tells the failure.
    bool withdraws_page_notice = false;
};

SaveEnd save_end(const SaveReport& report);

// The label of the button that shows saved files in the file manager.
std::string show_in_folder_label();

// What the bar says when the file manager could not be opened on `folder`, for `reason`.
std::string cannot_show_folder_message(const std::filesystem::path& folder,
                                       const std::string& reason);

}  // namespace tansy
