// Where the web view may go and what it may take in: the program's own page and nothing else.
// Both hosts ask these rules from their engine's navigation events, so that neither a link, a
// script, a refresh nor a frame takes the view to another origin, and nothing arriving there
// becomes a file on the disk.
#pragma once

#include <string>
#include <string_view>

namespace tansy {

// Whether `address`, as the engine hands it over, is on `own_origin` ("tansy://localhost"): the
// origin itself, then the end or a path, query or fragment. Anything else is another place,
// whatever it shares with the origin's spelling: another host or port, a name before an "@",
// another scheme (a `blob:`, `data:` or `about:` address included).
bool is_own_address(std::string_view address, std::string_view own_origin);

// Whether a navigation of the main frame or of any frame within it to `target` may go ahead.
bool may_navigate(std::string_view target, std::string_view own_origin);

// Whether a response's Content-Disposition asks for it to be saved rather than shown.
bool asks_to_be_saved(std::string_view content_disposition);

// What the bar over the page says when the engine was about to download something the program did
// not start itself, in the user's language.
std::string refused_download_message();

}  // namespace tansy
