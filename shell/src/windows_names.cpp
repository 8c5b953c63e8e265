#include "windows_names.hpp"

#include "downloads.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace tansy {
namespace {

constexpr std::string_view kRefused = "<>:\"|?*";

// The names Windows keeps for devices, in any case; COM and LPT with a superscript digit too.
bool is_device_name(std::string_view stem) {
    static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN",    "AUX",
                                                                 "NUL", "CONIN$", "CONOUT$"};
    std::string upper(stem);
    std::ranges::transform(upper, upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (std::ranges::find(kDevices, upper) != kDevices.end()) return true;
    if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
    const std::string_view number = std::string_view(upper).substr(3);
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\u00B9" ||
           number == "\u00B2" || number == "\u00B3";
}

// Windows' rules on a name, without regard to its length.
std::string windows_form(std::string_view name) {
    std::string result;
    result.reserve(name.size() + 1);
    for (const char c : name) result += kRefused.find(c) == std::string_view::npos ? c : '_';
    while (!result.empty() && (result.back() == '.' || result.back() == ' ')) result.pop_back();
    if (result.empty()) return std::string(kFallbackDownloadName);
    // Windows takes the part before the first dot, trailing spaces dropped, as the device.
    std::string_view stem = std::string_view(result).substr(0, result.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    if (is_device_name(stem)) result.insert(0, 1, '_');
    return result;
}

}  // namespace

std::string windows_file_name(std::string_view name) {
    return windows_numbered_name(name, 0, kMaxDownloadNameBytes);
}

std::string windows_numbered_name(std::string_view name, unsigned n, std::size_t limit) {
    const std::string own = windows_form(name);
    // The rules take dots and spaces from the end and may put a "_" in front: one byte less for
    // the cut leaves room for it.
    for (std::size_t fit = limit; fit > 0; --fit) {
        std::string numbered = windows_form(numbered_name(own, n, fit));
        if (numbered.size() <= limit) return numbered;
    }
    return std::string(kFallbackDownloadName).substr(0, limit);
}

}  // namespace tansy
