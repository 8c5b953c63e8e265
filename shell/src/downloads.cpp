#include "downloads.hpp"

#include "text.hpp"
#include "translation.hpp"
#include "unicode_properties.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

namespace tansy {
namespace {

// Length of the UTF-8 sequence that starts with `lead` (the text is valid UTF-8 here).
std::size_t sequence_size(unsigned char lead) {
    if (lead < 0x80) return 1;
    // Continuation bytes (0x80 to 0xBF) never lead a sequence in valid text, so a lead from 0x80
    // to 0xDF means two bytes.
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// Characters a name loses: controls, and every character that shows as nothing or as a blank
// where a glyph was expected, since those make a name look like another (an override that shows
// "Key.exe.sav" as "Key.vas.exe", fillers that push the real extension out of sight, a space no
// one sees). The joiners go too: between characters that do not join they show as nothing, so
// "Key\u200D.sav" would pass for "Key.sav"; a word or emoji that needed one stays readable.
bool is_dropped(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL and C1 controls
    return is_line_separator(c) || is_default_ignorable(c) || is_blank_looking(c);
}

// Cuts `text` to at most `limit` bytes without splitting a character.
std::string_view cut(std::string_view text, std::size_t limit) {
    // `end` rests only on character boundaries. With a limit of 2, "né" (three bytes) becomes "n".
    // A first character larger than the limit gives an empty result.
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = end + sequence_size(static_cast<unsigned char>(text[end]));
        if (next > limit) break;
        end = next;
    }
    return text.substr(0, end);
}

std::string_view without_trailing_spaces(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Where the extension starts, or npos; a leading dot does not start one.
std::size_t extension_start(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

// A name's stem and its extension, the dot with the extension; an extension longer than a
// name's usual one counts as part of the stem.
std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
    const std::size_t dot = extension_start(name);
    // The length includes the dot, so ".sav" counts 4 and up to 16 bytes pass as an extension. A
    // longer tail joins the stem, where it can be cut like other text.
    if (dot == std::string_view::npos || name.size() - dot > 16) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

// `stem` + `middle` + `extension` in at most `limit` bytes, cutting the stem. A number in the
// middle keeps at least the stem's first character before it, the extension giving way, so that
// the name never starts with the number's space and every number still gives another name;
// without a number and without room for the extension, the whole is cut instead.
std::string fit_parts(std::string_view stem, std::string_view middle, std::string_view extension,
                      std::size_t limit) {
    const std::size_t fixed = middle.size() + extension.size();
    if (stem.size() + fixed <= limit) {
        return std::string(stem) + std::string(middle) + std::string(extension);
    }
    const std::string_view kept =
        without_trailing_spaces(cut(stem, fixed < limit ? limit - fixed : 0));
    if (!kept.empty()) return std::string(kept) + std::string(middle) + std::string(extension);
    const std::string_view first =
        stem.substr(0, stem.empty() ? 0 : sequence_size(static_cast<unsigned char>(stem[0])));
    if (!middle.empty() && !first.empty() && first.size() + middle.size() < limit) {
        return std::string(first) + std::string(middle) +
               std::string(
                   without_trailing_spaces(cut(extension, limit - first.size() - middle.size())));
    }
    const std::string whole = std::string(stem) + std::string(middle) + std::string(extension);
    return std::string(without_trailing_spaces(cut(whole, limit)));
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
    if (const std::size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
        suggested.remove_prefix(slash + 1);
    }
    std::string name;
    for (const auto& [c, bytes] : utf8_characters(suggested)) {
        if (is_dropped(c)) continue;
        // The other spaces look like one, and are one for the rules of a name's ends.
        if (is_other_space(c)) {
            name += ' ';
        } else {
            name += c == 0xFFFD ? std::string_view("\uFFFD") : bytes;
        }
    }
    name.erase(0, name.find_first_not_of(". "));
    name = fit_name(without_trailing_spaces(name), kMaxDownloadNameBytes);
    return name.empty() ? std::string(kFallbackDownloadName) : name;
}

std::string fit_name(std::string_view name, std::size_t limit) {
    const auto [stem, extension] = split_name(name);
    return fit_parts(stem, "", extension, limit);
}

// Zero means no number; "Key.sav" with 2 gives "Key (2).sav". landing_of reads this form back, so
// the brackets and the space must stay the same in both places.
std::string numbered_name(std::string_view name, unsigned n, std::size_t limit) {
    if (n == 0) return fit_name(name, limit);
    const auto [stem, extension] = split_name(name);
    return fit_parts(stem, " (" + std::to_string(n) + ")", extension, limit);
}

std::string partial_name(std::string_view name, std::size_t limit) {
    return numbered_partial_name(name, 0, limit);
}

std::string numbered_partial_name(std::string_view name, unsigned n, std::size_t limit) {
    constexpr std::string_view kSuffix = ".part";
    // The leading dot and the suffix take 6 bytes, so 7 is the smallest limit that leaves the name
    // one. The check also keeps the subtraction below from wrapping.
    if (limit <= kSuffix.size() + 1) return std::string(cut(".part", limit));
    // Numbered within what is left once the dot and the suffix are counted: numbering first and
    // cutting afterwards would cut the number of a long name away.
    return "." + numbered_name(name, n, limit - kSuffix.size() - 1) + std::string(kSuffix);
}

// Each pass puts the text so far into a translated pattern as its first part. Three items grow
// from "a" to "a, b" to "a, b and c"; a single item comes back as it is.
std::string listed(const std::vector<std::string>& items) {
    if (items.empty()) return {};
    std::string text = items.front();
    for (std::size_t i = 1; i < items.size(); ++i) {
        text = i + 1 == items.size()
                   ? fill(tr("{first} and {second}"), {{"first", text}, {"second", items[i]}})
                   : fill(tr("{first}, {second}"), {{"first", text}, {"second", items[i]}});
    }
    return text;
}

// Gives the entry itself, not a copy, so that the methods below change the report through it; null
// means the id is not in the report.
SaveReport::File* SaveReport::find(FileId id) {
    const auto file = std::ranges::find(m_files, id, &File::id);
    return file == m_files.end() ? nullptr : &*file;
}

const SaveReport::File* SaveReport::find(FileId id) const {
    const auto file = std::ranges::find(m_files, id, &File::id);
    return file == m_files.end() ? nullptr : &*file;
}

void SaveReport::add(FileId id, std::string name, std::uint64_t size) {
    // A repeated id is ignored: the first name stands, and find has one entry per id to meet.
    if (find(id)) return;
    File file;
    file.id = id;
    file.name = std::move(name);
    file.size = size;
    m_files.push_back(std::move(file));
}

void SaveReport::sized(FileId id, std::uint64_t size) {
    // An unknown id or an ended file is left alone. The same guard in wrote, saved and failed
    // makes a file's first ending final, even if a late call arrives.
    if (File* file = find(id); file && file->state == File::State::writing) file->size = size;
}

void SaveReport::wrote(FileId id, std::uint64_t bytes) {
    if (File* file = find(id); file && file->state == File::State::writing) {
        // Capped so that surplus bytes do not count beyond the file's size: at 90 of 100, another
        // 20 gives 100.
        file->written = std::min(file->size, file->written + bytes);
    }
}

void SaveReport::saved(FileId id, const std::filesystem::path& landed) {
    if (File* file = find(id); file && file->state == File::State::writing) {
        file->state = File::State::saved;
        file->written = file->size;
        file->landed = landed;
    }
}

void SaveReport::failed(FileId id, SaveFailure failure) {
    if (File* file = find(id); file && file->state == File::State::writing) {
        file->state = File::State::failed;
        file->failure = std::move(failure);
    }
}

bool SaveReport::contains(FileId id) const {
    return find(id) != nullptr;
}

bool SaveReport::running() const {
    return std::ranges::any_of(m_files,
                               [](const File& file) { return file.state == File::State::writing; });
}

bool SaveReport::has_failures() const {
    return std::ranges::any_of(m_files,
                               [](const File& file) { return file.state == File::State::failed; });
}

bool SaveReport::renamed() const {
    return std::ranges::any_of(m_files, [](const File& file) {
        // Only the file name is compared; the folder plays no part.
        return file.state == File::State::saved && file.landed.filename().string() != file.name;
    });
}

double SaveReport::fraction() const {
    std::uint64_t size = 0, written = 0;
    for (const File& file : m_files) {
        size += file.size;
        // A failed file counts in full, as a saved one does, so it does not hold the total back.
        // With two files of 100, one failed and one at 50, the result is 150 / 200 = 0.75.
        written += file.state == File::State::writing ? file.written : file.size;
    }
    // With no bytes to count, the division is avoided: the result is 0 while a file is being
    // written, and 1 once all have ended or when there are none.
    return size == 0 ? (running() ? 0.0 : 1.0)
                     : static_cast<double>(written) / static_cast<double>(size);
}

std::string SaveReport::progress_message() const {
    std::vector<std::string> names;
    names.reserve(m_files.size());
    for (const File& file : m_files) names.push_back(file.name);
    return names.size() == 1 ? fill(tr("Saving {file}…"), {{"file", names.front()}})
                             : fill(tr("Saving {files}…"), {{"files", listed(names)}});
}

namespace {

std::string reason_of(const FolderFailure& failure) {
    // A detail recorded with the failure wins over the error code. failure_key uses this text too,
    // so its wording also decides which failures are told together.
    if (!failure.detail.empty()) return failure.detail;
    if (failure.error == std::errc::operation_not_supported) {
        return tr("the folder's file system cannot take the file");
    }
    return failure.error.message();
}

std::string what_to_do(const SaveFailure& failure) {
    if (failure.cause == SaveFailure::Cause::page_left) {
        return tr("Choose the files again and save again.");
    }
    if (failure.cause != SaveFailure::Cause::folder) return tr("Save again.");
    // Only the last folder's error picks the advice. With no folders, the empty code matches none
    // of the cases below and the general sentence is used.
    const std::error_code error =
        failure.folders.empty() ? std::error_code() : failure.folders.back().error;
    if (error == std::errc::operation_not_supported) {
        return tr("Choose another download folder in your desktop's settings, then save again.");
    }
    if (error == std::errc::no_space_on_device) {
        return tr("Free some space there, then save again.");
    }
    if (error == std::errc::read_only_file_system || error == std::errc::permission_denied ||
        error == std::errc::operation_not_permitted) {
        return tr(
            "Make the folder writable (or choose another download folder in your desktop's "
            "settings), then save again.");
    }
    return tr("Fix the cause, then save again.");
}

// The sentence that says why `files` failed, all for the same cause.
std::string why_not_saved(const std::string& files, const SaveFailure& failure) {
    switch (failure.cause) {
        case SaveFailure::Cause::page:
            if (failure.detail.empty()) {
                return fill(tr("Could not save {files}: the page could not hand over its bytes."),
                            {{"files", files}});
            }
            return fill(tr("Could not save {files}: the page could not hand over its bytes "
                           "({reason})."),
                        {{"files", files}, {"reason", failure.detail}});
        case SaveFailure::Cause::page_bytes:
            return fill(tr("Could not save {files}: the page handed over bytes that do not fit "
                           "the file."),
                        {{"files", files}});
        case SaveFailure::Cause::page_left:
            return fill(tr("Could not save {files}: the page was reloaded or left before the "
                           "save had finished."),
                        {{"files", files}});
        case SaveFailure::Cause::page_stopped:
            return fill(tr("Could not save {files}: the page stopped before the save had "
                           "finished."),
                        {{"files", files}});
        case SaveFailure::Cause::page_silent:
            return fill(
                tr("Could not save {files}: the page sent nothing more for {seconds} "
                   "seconds, so the save was given up."),
                {{"files", files}, {"seconds", std::to_string(failure.silent_for.count())}});
        case SaveFailure::Cause::folder:
            break;
    }
    if (failure.folders.empty()) {
        return fill(tr("Could not save {files} for an unknown reason."), {{"files", files}});
    }
    if (failure.folders.size() == 1) {
        const FolderFailure& only = failure.folders.front();
        return fill(
            tr("Could not save {files} in {folder}: {reason}."),
            {{"files", files}, {"folder", only.folder.string()}, {"reason", reason_of(only)}});
    }
    std::vector<std::string> places;
    places.reserve(failure.folders.size());
    for (const FolderFailure& place : failure.folders) {
        places.push_back(fill(tr("in {folder}: {reason}"),
                              {{"folder", place.folder.string()}, {"reason", reason_of(place)}}));
    }
    return fill(tr("Could not save {files}: no folder can take them ({places})."),
                {{"files", files}, {"places", listed(places)}});
}

// Why a file landed under another name than the one asked for. The name rules say it: a name cut
// to the folder's limit is a cut of the name asked for, and a numbered one carries " (n)" before
// its extension; a name both cut and numbered is the numbered form cut to its own length.
enum class Landing { numbered, shortened, shortened_and_numbered };

Landing landing_of(std::string_view asked, std::string_view landed) {
    // Rebuilds the cut at the landed length and compares. "abcdefgh.sav" landing as "abcd.sav"
    // matches, as 8 bytes less the 4 of ".sav" leave "abcd".
    if (landed.size() < asked.size() && landed == fit_name(asked, landed.size())) {
        return Landing::shortened;
    }
    const auto [stem, extension] = split_name(landed);
    const std::size_t open = stem.rfind(" (");
    if (open != std::string_view::npos && stem.ends_with(')')) {
        // Skips the two bytes of " (" and leaves out the closing bracket: in "ab (2)" the bracket
        // opens at 2 and the size is 6, so one byte is taken from position 4.
        const std::string_view digits = stem.substr(open + 2, stem.size() - open - 3);
        unsigned n = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // The whole text between the brackets must be a number above zero. The first comparison
        // allows room for the digits and the three bytes around them, so it rules out a name
        // numbered without a cut; the second rebuilds the cut one. "abcdefgh.sav" landing as "ab
        // (2).sav" passes both: 10 bytes less 8 fixed leave "ab".
        if (error == std::errc() && end == digits.data() + digits.size() && n > 0 &&
            landed != numbered_name(asked, n, asked.size() + digits.size() + 3) &&
            landed == numbered_name(asked, n, landed.size())) {
            return Landing::shortened_and_numbered;
        }
    }
    return Landing::numbered;
}

// Failures told together when they have the same cause, folders and reasons.
std::string failure_key(const SaveFailure& failure) {
    // The path of a leftover partial copy is not part of the key, so files that differ only in
    // that still share a sentence; message() names leftovers file by file.
    std::string key = std::to_string(static_cast<int>(failure.cause)) + '\n' + failure.detail +
                      '\n' + std::to_string(failure.silent_for.count());
    for (const FolderFailure& folder : failure.folders) {
        key += '\n' + folder.folder.string() + '\n' + reason_of(folder);
    }
    return key;
}

}  // namespace

std::string SaveReport::message() const {
    if (running()) return {};
    std::vector<std::string> sentences;

    std::vector<std::pair<std::string, std::vector<const File*>>> failures;  // key -> files
    for (const File& file : m_files) {
        if (file.state != File::State::failed) continue;
        const std::string key = failure_key(file.failure);
        auto group = std::ranges::find(failures, key, &decltype(failures)::value_type::first);
        if (group == failures.end()) {
            failures.push_back({key, {}});
            group = failures.end() - 1;
        }
        group->second.push_back(&file);
    }
    for (const auto& [key, files] : failures) {
        std::vector<std::string> names;
        for (const File* file : files) names.push_back(file->name);
        sentences.push_back(why_not_saved(listed(names), files.front()->failure));
        sentences.push_back(what_to_do(files.front()->failure));
    }
    for (const File& file : m_files) {
        if (file.state == File::State::failed && !file.failure.remains.empty()) {
            sentences.push_back(
                fill(tr("A partial copy of {file} is left at {path}; delete it."),
                     {{"file", file.name}, {"path", file.failure.remains.string()}}));
        }
    }

    if (sentences.empty() && !renamed()) return where_saved();

    // Where the saved files landed: by folder, and by name when it is not the one asked for,
    // since the user goes looking for the name the page showed.
    std::map<std::string, std::vector<std::string>> kept_names;  // folder -> names
    for (const File& file : m_files) {
        if (file.state != File::State::saved) continue;
        const std::string landed = file.landed.filename().string();
        const std::string folder = file.landed.parent_path().string();
        if (landed == file.name) {
            kept_names[folder].push_back(file.name);
            continue;
        }
        const std::initializer_list<Placeholder> parts = {
            {"name", file.name}, {"landed", landed}, {"folder", folder}};
        switch (landing_of(file.name, landed)) {
            case Landing::shortened:
                sentences.push_back(fill(tr("{name} was saved as {landed} in {folder}, shortened "
                                            "to the longest name the folder takes."),
                                         parts));
                break;
            case Landing::shortened_and_numbered:
                sentences.push_back(fill(tr("{name} was saved as {landed} in {folder}: shortened "
                                            "to the longest name the folder takes, and numbered "
                                            "since that name is already there."),
                                         parts));
                break;
            case Landing::numbered:
                sentences.push_back(fill(tr("{name} was saved as {landed} in {folder}, since a "
                                            "file named {name} is already there."),
                                         parts));
                break;
        }
    }
    for (const auto& [folder, names] : kept_names) {
        sentences.push_back(names.size() == 1
                                ? fill(tr("{file} was saved in {folder}."),
                                       {{"file", names.front()}, {"folder", folder}})
                                : fill(tr("{files} were saved in {folder}."),
                                       {{"files", listed(names)}, {"folder", folder}}));
    }

    std::string text;
    for (const std::string& sentence : sentences) {
        if (!text.empty()) text += ' ';
        text += sentence;
    }
    // The game reads its files by their own names only: what landed under another name is of use
    // once it is copied back under the name the page asked for. With a file missing there is
    // nothing to copy yet.
    if (!has_failures()) {
        for (const File& file : m_files) {
            if (file.state != File::State::saved) continue;
            const std::string landed = file.landed.filename().string();
            text += '\n';
            text += landed == file.name
                        ? fill(tr("Copy {file} into the game's folder."), {{"file", file.name}})
                        : fill(tr("Copy {landed} into the game's folder as {name}."),
                               {{"landed", landed}, {"name", file.name}});
        }
    }
    return text;
}

std::vector<std::filesystem::path> SaveReport::landed() const {
    std::vector<std::filesystem::path> paths;
    for (const File& file : m_files) {
        if (file.state == File::State::saved) paths.push_back(file.landed);
    }
    return paths;
}

std::string SaveReport::where_saved() const {
    // Folders in the order their first file was added, each named as the file manager shows it
    // (its own name), with its whole path below for the one who needs it.
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> folders;
    for (const File& file : m_files) {
        const std::filesystem::path folder = file.landed.parent_path();
        auto place = std::ranges::find(folders, folder, &decltype(folders)::value_type::first);
        if (place == folders.end()) {
            folders.push_back({folder, {}});
            place = folders.end() - 1;
        }
        place->second.push_back(file.name);
    }
    std::string text;
    for (const auto& [folder, names] : folders) {
        const std::string name =
            folder.filename().empty() ? folder.string() : folder.filename().string();
        if (!text.empty()) text += '\n';
        text += names.size() == 1 ? fill(tr("{file} is in {folder}."),
                                         {{"file", names.front()}, {"folder", name}})
                                  : fill(tr("{files} are in {folder}."),
                                         {{"files", listed(names)}, {"folder", name}});
        text += '\n';
        text += folder.string();
    }
    return text;
}

}  // namespace tansy
