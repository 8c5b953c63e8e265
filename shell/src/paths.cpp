/*
 * Computes with POSIX paths as plain text. path_normalize splits at "/" and rebuilds the path from
 * a stack of kept components; path_join and path_resolve first assemble one string and pass it
 * through there. path_dirname, path_basename and path_extname cut the text as it stands, without
 * resolving "." or "..".
 */
#include "paths.hpp"

#include <vector>

namespace tansy {
namespace {

// Stops at one character, so "/" and "//" both end as "/" and the root is never stripped to
// nothing.
std::string_view strip_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

std::string path_normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = path.front() == '/';
    const bool trailing = path.back() == '/';

    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= path.size()) {
        // The minimum turns npos into the path's end, so the last component needs no case of its
        // own.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            // A kept ".." cannot be taken back by another: "a/../../b" drops "a", keeps the second
            // ".." and gives "../b". In an absolute path neither branch applies at the root, so
            // "/../a" gives "/a".
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!absolute) {
                kept.push_back(part);  // nothing to take back: the path leads up
            }
        } else if (!part.empty() && part != ".") {
            kept.push_back(part);
        }
        start = end + 1;
    }

    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) result += '/';
        result += kept[i];
    }
    // "a/.." leaves nothing and becomes "."; with the trailing slash restored after this, "a/../"
    // becomes "./".
    if (result.empty()) result = ".";
    if (trailing && result != "/") result += '/';
    return result;
}

std::string path_join(std::span<const std::string> parts) {
    std::string joined;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        // A later part that starts with "/" does not start over, unlike in path_resolve: "a" and
        // "/b" make "a//b", normalized to "a/b".
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return path_normalize(joined);
}

std::string path_dirname(std::string_view path) {
    if (path.empty()) return ".";
    path = strip_trailing_slashes(path);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // Strips again for doubled slashes: "/a//b" is cut to "/a/", then "/a". For "/a" the cut
    // leaves nothing, which stands for the root.
    const std::string_view parent = strip_trailing_slashes(path.substr(0, slash));
    return parent.empty() ? "/" : std::string(parent);
}

std::string path_basename(std::string_view path, std::string_view suffix) {
    path = strip_trailing_slashes(path);
    if (path == "/") return "";
    std::string_view name = path.substr(path.rfind('/') + 1);  // npos + 1 == 0
    if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) {
        name.remove_suffix(suffix.size());
    }
    return std::string(name);
}

std::string path_extname(std::string_view path) {
    const std::string name = path_basename(path);
    // Without this, ".." would yield "." because its last dot is not at position 0.
    if (name == "..") return "";
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot);
}

bool path_is_absolute(std::string_view path) {
    return path.starts_with('/');
}

std::string path_resolve(std::string_view base, std::span<const std::string> parts) {
    // The parts that count, last first: up to and including the last absolute one.
    std::vector<std::string_view> taken;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        if (part->empty()) continue;
        taken.push_back(*part);
        if (path_is_absolute(*part)) break;
    }
    // With parts "a", "/b", "c", `taken` holds "c" and "/b", so `base` and "a" are left out and
    // the result is "/b/c".
    std::string resolved =
        !taken.empty() && path_is_absolute(taken.back()) ? std::string() : std::string(base);
    for (auto part = taken.rbegin(); part != taken.rend(); ++part) {
        if (!resolved.empty()) resolved += '/';
        resolved += *part;
    }
    // The stripped view points into path_normalize's temporary, so it must be copied into a string
    // within this same expression.
    return std::string(strip_trailing_slashes(path_normalize(resolved)));
}

}  // namespace tansy
