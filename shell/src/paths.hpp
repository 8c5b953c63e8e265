// String operations on POSIX paths for the page's path commands. Nothing here touches the file
// system: a path is text, and every answer is computed from the text alone.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tansy {

// "." and empty components dropped, ".." applied where there is something to take back (kept at
// the front of a relative path, dropped at the root); a trailing "/" kept; "" becomes ".".
std::string path_normalize(std::string_view path);

// The non-empty parts joined with "/" and normalized; "." when every part is empty.
std::string path_join(std::span<const std::string> parts);

// Everything before the last component, without trailing "/": "/" for a top-level entry, "."
// when there is no directory part.
std::string path_dirname(std::string_view path);

// The last component, trailing "/" ignored; `suffix` is taken off when the name ends with it and
// is longer than it.
std::string path_basename(std::string_view path, std::string_view suffix = {});

// The last component's extension with its dot: "" for none, for a name that starts with its
// only dot (".profile"), and for "." and "..".
std::string path_extname(std::string_view path);

bool path_is_absolute(std::string_view path);

// Works from the last part back to the first until the path is absolute, then puts `base` in
// front if it still is not; normalized, without a trailing "/" except for the root itself.
std::string path_resolve(std::string_view base, std::span<const std::string> parts);

}  // namespace tansy
