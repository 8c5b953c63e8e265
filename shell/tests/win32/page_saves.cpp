/*
 * Acts out a page's save against the engine's double and builds the texts a test expects to read
 * afterwards. For each file a JSON announcement and a download are made with the same blob
 * address, which ties the two together even when the announcement comes late or is sent by the
 * test itself. The expected texts go through the same translation calls as the tests' own, so they
 * can be compared whole with what the bar shows.
 */
#include "page_saves.hpp"

#include "downloads.hpp"
#include "environment_options.hpp"
#include "host_harness.hpp"
#include "translation.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace tansy::win32::testing {

std::vector<ComPtr<FakeDownload>> save(Events& events, const std::vector<PageFile>& files,
                                       Word word, std::vector<std::wstring>* words) {
    // Both counters outlive the call, so no address or batch number repeats within a run: after a
    // first save of two files (blobs 1 and 2, batch 1), the next starts at blob 3, batch 2.
    static int blobs = 0;
    static int batch = 0;
    ++batch;
    std::vector<ComPtr<FakeDownload>> started;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const PageFile& file = files[i];
        const std::wstring uri = L"blob:http://tansy.localhost/" + std::to_wstring(++blobs);
        const std::wstring announcement = widen(nlohmann::json{
            {"tansySave",
             {{"url", narrow(uri)},
              {"name", narrow(file.name)},
              {"document", "one page"},
              {"batch", batch}}}}.dump());
        // Kept whatever `word` is; under Word::never this is the caller's only way to get the
        // announcement.
        if (words) words->push_back(announcement);
        if (word == Word::before) events.web_message(kPage, announcement);
        started.push_back(events.download({.uri = uri,
                                           .name = file.name,
                                           .bytes = file.bytes,
                                           .pieces = file.pieces,
                                           .pause = file.pause,
                                           .interrupt = file.interrupt,
                                           .automatic = i > 0,
                                           .landing = file.landing,
                                           .moved_to = file.moved_to,
                                           .announced = file.announced,
                                           .silence = file.silence,
                                           .scanned_for = file.scanned_for}));
        if (word == Word::after) events.web_message(kPage, announcement);
    }
    return started;
}

// An interrupted download counts as ended, a null one does not, and an empty list gives true.
bool ended(const std::vector<ComPtr<FakeDownload>>& downloads) {
    return std::ranges::all_of(downloads, [](const ComPtr<FakeDownload>& download) {
        return download && download->state != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    });
}

std::string bar_text(HWND main) {
    const HWND bar = shown_notice(main);
    return bar ? narrow(text_of(bar)) : std::string();
}

std::string where(const DownloadsFolder& folder, const std::vector<std::string>& files) {
    const std::string name = std::filesystem::path(folder.path()).filename().string();
    // The parentheses keep the path line on both forms; without them only the plural would get it.
    return (files.size() == 1
                ? fill(tr("{file} is in {folder}."), {{"file", files[0]}, {"folder", name}})
                : fill(tr("{files} are in {folder}."),
                       {{"files", listed(files)}, {"folder", name}})) +
           "\n" + folder.text();
}

// Landed as "Key (1).sav" for "Key.sav", the line gives both names; when they are equal, just one.
std::string copy(const std::string& landed, const std::string& name) {
    return landed == name ? fill(tr("Copy {file} into the game's folder."), {{"file", name}})
                          : fill(tr("Copy {landed} into the game's folder as {name}."),
                                 {{"landed", landed}, {"name", name}});
}

}  // namespace tansy::win32::testing
