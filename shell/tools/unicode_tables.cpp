// Build-time tool: writes the two Unicode properties the program's name rules need as C++ source,
// from the Unicode Character Database files of the build machine (Debian's unicode-data):
// - Default_Ignorable_Code_Point, from DerivedCoreProperties.txt: the code points a renderer
//   shows as nothing when it has no glyph for them;
// - NFKC_Casefold, from DerivedNormalizationProps.txt, for the code points whose folding is a
//   non-empty run of ASCII letters, digits, hyphens and dots: the other spellings of an ASCII host
//   name that IDNA's mapping (UTS #46, built on this folding) turns into it.
//   unicode_tables <DerivedCoreProperties.txt> <DerivedNormalizationProps.txt> <out.cpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Line {
    char32_t first = 0;
    char32_t last = 0;
    std::vector<std::string> fields;  // after the code points, trimmed
};

std::string trimmed(const std::string& text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// One data line of a UCD file: "XXXX[..YYYY] ; field ; field # comment". False for comments,
// blank lines and anything that does not read as one.
bool parse(const std::string& text, Line& line) {
    const std::string data = trimmed(text.substr(0, text.find('#')));
    if (data.empty()) return false;
    std::istringstream parts(data);
    std::string range;
    if (!std::getline(parts, range, ';')) return false;
    range = trimmed(range);
    const std::size_t dots = range.find("..");
    try {
        line.first = static_cast<char32_t>(std::stoul(range.substr(0, dots), nullptr, 16));
        line.last = dots == std::string::npos
                        ? line.first
                        : static_cast<char32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
    } catch (...) {
        return false;
    }
    line.fields.clear();
    for (std::string field; std::getline(parts, field, ';');) line.fields.push_back(trimmed(field));
    return line.first <= line.last && line.last <= 0x10FFFF;
}

// The version a UCD file names on its first line: "# DerivedCoreProperties-15.0.0.txt".
std::string version_of(std::ifstream& in) {
    std::string first;
    std::getline(in, first);
    const std::size_t dash = first.rfind('-');
    const std::size_t end = first.rfind(".txt");
    if (dash == std::string::npos || end == std::string::npos || end < dash) return {};
    return first.substr(dash + 1, end - dash - 1);
}

bool host_text(const std::string& text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs(
            "usage: unicode_tables <DerivedCoreProperties.txt> <DerivedNormalizationProps.txt> "
            "<out.cpp>\n",
            stderr);
        return 2;
    }
    std::ifstream core(argv[1]);
    std::ifstream normalization(argv[2]);
    if (!core || !normalization) {
        std::fprintf(stderr, "unicode_tables: cannot read %s\n", core ? argv[2] : argv[1]);
        return 1;
    }
    const std::string core_version = version_of(core);
    const std::string normalization_version = version_of(normalization);
    if (core_version.empty() || core_version != normalization_version) {
        std::fprintf(stderr,
                     "unicode_tables: the two files are not of one Unicode version (%s, %s)\n",
                     core_version.c_str(), normalization_version.c_str());
        return 1;
    }

    std::vector<std::pair<char32_t, char32_t>> ignorable;
    Line line;
    for (std::string text; std::getline(core, text);) {
        if (!parse(text, line) || line.fields.empty() ||
            line.fields[0] != "Default_Ignorable_Code_Point") {
            continue;
        }
        if (!ignorable.empty() && ignorable.back().second + 1 == line.first) {
            ignorable.back().second = line.last;
        } else {
            ignorable.emplace_back(line.first, line.last);
        }
    }

    std::map<char32_t, std::string> foldings;
    for (std::string text; std::getline(normalization, text);) {
        if (!parse(text, line) || line.fields.size() < 2 || line.fields[0] != "NFKC_CF") continue;
        std::string folded;
        std::istringstream points(line.fields[1]);
        bool ascii = true;
        for (std::string point; points >> point;) {
            const unsigned long value = std::stoul(point, nullptr, 16);
            if (value >= 0x80) ascii = false;
            folded += static_cast<char>(value);
        }
        if (!ascii || !host_text(folded)) continue;
        for (char32_t c = line.first; c <= line.last; ++c) {
            if (c >= 0x80) foldings[c] = folded;
        }
    }
    // The files of every Unicode version hold both; an empty table would be a file misread.
    if (ignorable.empty() || foldings.empty()) {
        std::fputs("unicode_tables: the files hold none of the properties\n", stderr);
        return 1;
    }

    std::ostringstream out;
    out << "// Generated by unicode_tables from DerivedCoreProperties-" << core_version
        << ".txt and\n// DerivedNormalizationProps-" << normalization_version
        << ".txt; do not edit.\n"
        << "#include \"unicode_properties.hpp\"\n\nnamespace tansy {\nnamespace {\n\n"
        << "constexpr CodePointRange kDefaultIgnorable[] = {\n";
    char buffer[64];
    for (const auto& [first, last] : ignorable) {
        std::snprintf(buffer, sizeof buffer, "    {0x%04X, 0x%04X},\n",
                      static_cast<unsigned>(first), static_cast<unsigned>(last));
        out << buffer;
    }
    out << "};\n\nconstexpr AsciiFolding kAsciiFoldings[] = {\n";
    for (const auto& [c, folded] : foldings) {
        std::snprintf(buffer, sizeof buffer, "    {0x%04X, \"", static_cast<unsigned>(c));
        out << buffer << folded << "\"},\n";
    }
    out << "};\n\n}  // namespace\n\n"
        << "std::string_view unicode_version() {\n    return \"" << core_version << "\";\n}\n\n"
        << "std::span<const CodePointRange> default_ignorable_ranges() {\n"
        << "    return kDefaultIgnorable;\n}\n\n"
        << "std::span<const AsciiFolding> ascii_foldings() {\n    return kAsciiFoldings;\n}\n\n"
        << "}  // namespace tansy\n";

    std::ofstream file(argv[3], std::ios::binary);
    file << out.str();
    if (!file) {
        std::fprintf(stderr, "unicode_tables: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
