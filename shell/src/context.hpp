// The start-up record: everything compiled into the program, built once per run.
#pragma once

#include "config.hpp"
#include "font_store.hpp"
#include "page_store.hpp"
#include "platform.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace tansy {

// 32 x 32 pixels, RGBA with straight alpha, rows top to bottom.
struct WindowIcon {
    static constexpr int kWidth = 32;
    static constexpr int kHeight = 32;
    static constexpr std::size_t kBytes = std::size_t{kWidth} * kHeight * 4;
    std::array<std::uint8_t, kBytes> rgba;
};

// The pixels of shell/icons/32x32.png, converted at build time.
std::span<const std::uint8_t, WindowIcon::kBytes> default_icon_rgba();

struct ShellContext {
    ShellConfig config;
    PageGrant grant;
    PageStore pages;
    FontStore fonts;
    WindowIcon icon;
    PackageInfo package;

    // The origin this system's host serves the page on, e.g. "tansy://localhost" on Linux.
    std::string_view page_origin() const { return tansy::page_origin(config.origin); }
};

// Builds the record from compiled-in data only. Throws only if a fixed value fails to parse.
ShellContext build_shell_context();

}  // namespace tansy
