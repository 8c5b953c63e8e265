// Arbitrary bytes as the page's suggested name, through the download-name rules of both systems
// and every form of the name the hosts go on to use: the numbered name of a clash and the hidden
// partial name, within a name limit from the shortest a host takes to the longest a file system
// has. Checked on every input, for every name that can reach a folder: it is one name inside the
// folder (no separator, not "." or "..", never empty), valid UTF-8, within its limit, with no
// control, no default-ignorable character (by ICU's own table, not the program's) and no other
// character that shows as a blank, without a space at either end or a dot in front (but the
// hidden name's), and a clash's name keeps its number; on Windows also without a character Windows
// refuses, without a dot or space at its end, and never the name of a device, whatever follows its
// first dot.
#include "downloads.hpp"
#include "fuzz_common.hpp"
#include "text.hpp"
#include "windows_names.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

using tansy::fuzz::broken;

// The shortest name limit a host works with (Windows, deep in a long path), and the longest a
// Linux file system has.
constexpr std::size_t kShortestLimit = 24;
constexpr std::size_t kLongestLimit = 255;

// What shows as a blank without being default-ignorable, as the rules name it.
bool blank_looking(char32_t c) {
    return c == 0x2800 || c == 0x16FE4 || c == 0x1D159 || (c >= 0xFFF9 && c <= 0xFFFB) ||
           (c >= 0x13430 && c <= 0x1343F);
}

enum class System { any, windows };

// The device names Windows opens as devices, in upper case.
bool is_device(std::string stem) {
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    std::ranges::transform(stem, stem.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN",    "AUX",
                                                                 "NUL", "CONIN$", "CONOUT$"};
    if (std::ranges::find(kDevices, stem) != kDevices.end()) return true;
    if (stem.size() < 4 || (!stem.starts_with("COM") && !stem.starts_with("LPT"))) return false;
    const std::string_view number = std::string_view(stem).substr(3);
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\u00B9" ||
           number == "\u00B2" || number == "\u00B3";
}

// The rules every name that reaches a folder keeps; `hidden` for the partial name's leading dot.
void check(std::string_view name, std::size_t limit, System system, bool hidden,
           std::string_view input) {
    if (name.empty()) broken("a name is empty", input);
    if (name.size() > limit) broken("a name is longer than its limit", input);
    if (!tansy::is_valid_utf8(name)) broken("a name is not valid UTF-8", input);
    if (name == "." || name == "..") broken("a name is a folder's", input);
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        broken("a name holds a separator or a NUL", input);
    }
    const std::filesystem::path folder = "/folder";
    const std::filesystem::path path = (folder / std::string(name)).lexically_normal();
    if (path.parent_path() != folder || path.filename() != name) {
        broken("a name leads out of its folder", input);
    }
    if (name.front() == ' ' || name.back() == ' ') broken("a name has a space at an end", input);
    if (name.front() == '.' && !hidden) broken("a name starts with a dot", input);
    if (hidden && (!name.starts_with('.') || !name.ends_with(".part"))) {
        broken("a hidden name is not .<name>.part", input);
    }
    for (const auto& [c, bytes] : tansy::utf8_characters(name)) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) broken("a name holds a control", input);
        if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
            broken("a name holds a default-ignorable character", input);
        }
        if (blank_looking(c)) broken("a name holds a blank-looking character", input);
        if (c != ' ' && u_isUWhiteSpace(static_cast<UChar32>(c))) {
            broken("a name holds a space other than the ASCII one", input);
        }
    }
    if (system != System::windows) return;
    if (name.find_first_of("<>:\"|?*") != std::string_view::npos) {
        broken("a Windows name holds a character Windows refuses", input);
    }
    if (name.back() == '.') broken("a Windows name ends with a dot", input);
    if (is_device(std::string(name.substr(0, name.find('.'))))) {
        broken("a Windows name is a device's", input);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    FuzzedDataProvider data(bytes, size);
    const std::size_t limit = data.ConsumeIntegralInRange(kShortestLimit, kLongestLimit);
    const unsigned n = data.ConsumeIntegralInRange<unsigned>(0, 10000);
    const std::string suggested = data.ConsumeRemainingBytesAsString();

    const std::string name = tansy::safe_download_name(suggested);
    check(name, tansy::kMaxDownloadNameBytes, System::any, false, input);
    // Both hosts fit the name to the folder's limit and number it when it is taken, Windows by
    // its own rules; Linux writes under numbered hidden names, Windows under the hidden name of a
    // numbered one.
    check(tansy::numbered_name(name, 0, limit), limit, System::any, false, input);
    check(tansy::numbered_name(name, n, limit), limit, System::any, false, input);
    check(tansy::numbered_partial_name(name, n, limit), limit, System::any, true, input);
    // Whatever the limit cuts, a clash's number stays, so that the next number gives the next
    // name to try.
    const std::string number = " (" + std::to_string(n) + ")";
    if (n > 0 && (tansy::numbered_name(name, n, limit).find(number) == std::string::npos ||
                  tansy::numbered_partial_name(name, n, limit).find(number) == std::string::npos)) {
        broken("a clash's number is cut from its name", input);
    }

    const std::string windows = tansy::windows_file_name(name);
    check(windows, tansy::kMaxDownloadNameBytes, System::windows, false, input);
    const std::string numbered = tansy::windows_numbered_name(windows, n, limit);
    check(tansy::windows_numbered_name(windows, 0, limit), limit, System::windows, false, input);
    check(numbered, limit, System::windows, false, input);
    if (n > 0 && numbered.find(number) == std::string::npos) {
        broken("a clash's number is cut from its Windows name", input);
    }
    check(tansy::partial_name(numbered, limit), limit, System::windows, true, input);
    if (tansy::windows_file_name(windows) != windows) {
        broken("Windows' rules change a name they made", input);
    }
    return 0;
}
