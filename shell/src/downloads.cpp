#include "downloads.hpp"

#include "platform.hpp"
#include "text.hpp"

namespace tansy {
namespace {

// Length of the UTF-8 sequence that starts with `lead` (the text is valid UTF-8 here).
std::size_t sequence_size(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

bool is_control(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) return lead < 0x20 || lead == 0x7F;
    // C1 controls, U+0080 to U+009F.
    return sequence.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
}

// Cuts `text` to at most `limit` bytes without splitting a character.
std::string_view cut(std::string_view text, std::size_t limit) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = end + sequence_size(static_cast<unsigned char>(text[end]));
        if (next > limit) break;
        end = next;
    }
    return text.substr(0, end);
}

// Where the extension starts, or npos; a leading dot does not start one.
std::size_t extension_start(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
    if (const std::size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
        suggested.remove_prefix(slash + 1);
    }
    const std::string valid = utf8_lossy(std::string(suggested));
    std::string name;
    for (std::size_t i = 0; i < valid.size();) {
        const std::size_t size = sequence_size(static_cast<unsigned char>(valid[i]));
        const std::string_view sequence = std::string_view(valid).substr(i, size);
        if (!is_control(sequence)) name += sequence;
        i += size;
    }
    name.erase(0, name.find_first_not_of(". "));
    while (!name.empty() && name.back() == ' ') name.pop_back();

    if (name.size() > kMaxDownloadNameBytes) {
        const std::size_t dot = extension_start(name);
        const std::string_view extension = dot != std::string::npos && name.size() - dot <= 16
                                               ? std::string_view(name).substr(dot)
                                               : std::string_view{};
        const std::string_view stem =
            std::string_view(name).substr(0, name.size() - extension.size());
        name = std::string(cut(stem, kMaxDownloadNameBytes - extension.size())) +
               std::string(extension);
    }
    return name.empty() ? std::string(kFallbackDownloadName) : name;
}

std::string numbered_name(std::string_view name, unsigned n) {
    const std::size_t dot = extension_start(name);
    const std::string_view stem = name.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
    return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

std::optional<std::filesystem::path> reserve_download(const std::filesystem::path& folder,
                                                      std::string_view suggested) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::nullopt;

    const std::string name = safe_download_name(suggested);
    for (unsigned n = 0; n < 10000; ++n) {
        const std::filesystem::path candidate = folder / (n == 0 ? name : numbered_name(name, n));
        const std::error_code created = create_new_file(candidate);
        if (!created) return candidate;
        if (created != std::errc::file_exists) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tansy
