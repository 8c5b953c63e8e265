#include "downloads.hpp"

#include "platform.hpp"
#include "text.hpp"

#include <algorithm>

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

Reservation reserve_download(std::span<const std::filesystem::path> folders,
                             std::string_view suggested) {
    Reservation result;
    const std::string name = safe_download_name(suggested);
    for (const std::filesystem::path& folder : folders) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            result.failures.push_back({folder, error});
            continue;
        }
        for (unsigned n = 0; n < 10000; ++n) {
            const std::filesystem::path candidate =
                folder / (n == 0 ? name : numbered_name(name, n));
            const std::error_code created = create_new_file(candidate);
            if (!created) {
                result.path = candidate;
                return result;
            }
            if (created != std::errc::file_exists) {
                result.failures.push_back({folder, created});
                return result;
            }
        }
        result.failures.push_back({folder, std::make_error_code(std::errc::file_exists)});
        return result;
    }
    return result;
}

void SaveReport::add(std::string name) {
    m_files.push_back({.name = std::move(name), .state = File::State::writing, .failures = {}});
}

void SaveReport::saved(std::string_view name) {
    for (File& file : m_files) {
        if (file.name == name && file.state == File::State::writing) {
            file.state = File::State::saved;
            return;
        }
    }
}

void SaveReport::failed(std::string_view name, std::vector<FolderFailure> failures) {
    for (File& file : m_files) {
        if (file.name == name && file.state == File::State::writing) {
            file.state = File::State::failed;
            file.failures = std::move(failures);
            return;
        }
    }
}

bool SaveReport::has_failures() const {
    return std::ranges::any_of(m_files,
                               [](const File& file) { return file.state == File::State::failed; });
}

namespace {

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

std::string where_and_why(const std::vector<FolderFailure>& failures) {
    std::vector<std::string> parts;
    parts.reserve(failures.size());
    for (const FolderFailure& failure : failures) {
        parts.push_back("in " + failure.folder.string() + ": " +
                        (failure.detail.empty() ? failure.error.message() : failure.detail));
    }
    if (parts.size() > 1) return ": neither folder can be written (" + listed(parts) + ")";
    return parts.empty() ? std::string(" for an unknown reason") : " " + parts.front();
}

std::string what_to_do(const std::error_code& error) {
    if (error == std::errc::no_space_on_device) {
        return "Free some space there, then save again.";
    }
    if (error == std::errc::read_only_file_system || error == std::errc::permission_denied ||
        error == std::errc::operation_not_permitted) {
        return "Make the folder writable (or choose another download folder in your desktop's "
               "settings), then save again.";
    }
    return "Fix the cause, then save again.";
}

}  // namespace

std::string SaveReport::message() const {
    // Files that failed for the same reasons are told together.
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;  // reason -> names
    std::vector<std::error_code> last_errors;
    std::vector<std::string> saved;
    for (const File& file : m_files) {
        if (file.state == File::State::saved) saved.push_back(file.name);
        if (file.state != File::State::failed) continue;
        const std::string reason = where_and_why(file.failures);
        auto group = std::ranges::find(groups, reason, &decltype(groups)::value_type::first);
        if (group == groups.end()) {
            groups.push_back({reason, {}});
            last_errors.push_back(file.failures.empty() ? std::error_code()
                                                        : file.failures.back().error);
            group = groups.end() - 1;
        }
        group->second.push_back(file.name);
    }
    if (groups.empty()) return {};
    std::string text;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) text += ' ';
        text += "Could not save " + listed(groups[i].second) + groups[i].first + ". " +
                what_to_do(last_errors[i]);
    }
    if (!saved.empty()) {
        text += ' ' + listed(saved) + (saved.size() == 1 ? " was" : " were") + " saved.";
    }
    return text;
}

}  // namespace tansy
