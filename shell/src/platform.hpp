// What start-up and the core need of the operating system and differs between the two systems:
// each system's file under platform/ fills it in, and the build takes the one that fits.
#pragma once

#include "config.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tansy {

// Runs job(data) on a new thread named `name` whose stack reserves `stack_bytes` of address space
// without committing it, and waits for the thread to end. The system's error text when no thread
// can be made.
std::optional<std::string> run_on_own_thread(std::string_view name, std::size_t stack_bytes,
                                             void (*job)(void*), void* data);

// Creates `path` as a new empty file, never replacing one, and keeps it from processes the program
// starts. Nothing when created; std::errc::file_exists when the name is taken; otherwise the
// system's error.
std::error_code create_new_file(const std::filesystem::path& path);

// How the system writes paths: the separator between components and between paths in a list.
struct PathRules {
    std::string_view separator;
    std::string_view delimiter;
};
PathRules path_rules();

// The origin the page is served on, in the form this system's web engine takes.
std::string_view page_origin(const OriginConfig& origin);

}  // namespace tansy
