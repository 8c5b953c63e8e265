/*
 * Turns the dropped entries that were skipped into one message: each gets a translated sentence
 * chosen by its reason and filled with its name, and the sentences are joined in the order given.
 */
#include "drop_telling.hpp"

#include "translation.hpp"

namespace tansy {
namespace {

std::string sentence(const SkippedDrop& drop) {
    const Placeholder file{"file", drop.name};
    switch (drop.why) {
        case SkippedDrop::Why::folder:
            return fill(tr("{file} was not opened: it is a folder. Drop the files themselves."),
                        {file});
        case SkippedDrop::Why::pipe:
            return fill(tr("{file} was not opened: it is a pipe or a socket, not a file."), {file});
        case SkippedDrop::Why::device:
            return fill(tr("{file} was not opened: it is a device, not a file."), {file});
        case SkippedDrop::Why::not_a_file:
            return fill(tr("{file} was not opened: it is not a file."), {file});
        case SkippedDrop::Why::not_local:
            return fill(tr("{file} was not opened: it is not on this computer. Copy it here "
                           "first."),
                        {file});
        // Leaves the switch for the sentence below it, the one that also quotes the system's
        // reason from `error`.
        case SkippedDrop::Why::unreadable:
            break;
    }
    return fill(tr("{file} could not be read: {reason}."),
                {file, {"reason", drop.error.message()}});
}

}  // namespace

std::string skipped_drops_message(std::span<const SkippedDrop> skipped) {
    std::string text;
    for (const SkippedDrop& drop : skipped) {
        // The space goes in front of each sentence but the first, so a single drop leaves no stray
        // blank and an empty span gives an empty string.
        if (!text.empty()) text += ' ';
        text += sentence(drop);
    }
    return text;
}

}  // namespace tansy
