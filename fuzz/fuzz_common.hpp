// What both fuzz targets share: the page as the build read it, and a loud stop on a broken rule.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace tansy::fuzz {

inline const std::string& page_file() {
    static const std::string page = [] {
        std::ifstream in(TANSY_PAGE_FILE, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "fuzz: cannot read the page %s\n", TANSY_PAGE_FILE);
            std::exit(2);
        }
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return page;
}

// Aborts, so that libFuzzer keeps the input as a crash artifact.
[[noreturn]] inline void broken(const char* rule, std::string_view input) {
    std::fprintf(stderr, "\nfuzz: rule broken: %s\ninput (%zu bytes): ", rule, input.size());
    // The artifact file has all of it; the start is enough to recognise it in a log.
    for (const char c : input.substr(0, 256)) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            std::fputc(b, stderr);
        } else {
            std::fprintf(stderr, "\\x%02X", b);
        }
    }
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace tansy::fuzz
