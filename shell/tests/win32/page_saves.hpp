// The page's saves as the saves tests start them: each file's word to the host, as the host's
// script in the page sends it, and its download in the engine's double; and what the tests read
// of a save's outcome.
#pragma once

#include "downloads_folder.hpp"
#include "engine_downloads.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tansy::win32::testing {

inline constexpr wchar_t kPage[] = L"http://tansy.localhost/index.html";

// When the page's word on a file reaches the host, against the engine's DownloadStarting.
enum class Word { before, after, never };

// A file of a save, and how the engine's part of it goes (see DownloadPlan).
struct PageFile {
    std::wstring name;
    std::string bytes;
    int pieces = 1;
    unsigned pause = 0;
    std::optional<COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON> interrupt = {};
    DownloadPlan::Landing landing = DownloadPlan::Landing::as_set;
    std::wstring moved_to = {};
    std::optional<INT64> announced = {};
    DownloadPlan::Silence silence = DownloadPlan::Silence::none;
    unsigned scanned_for = 0;
};

// The page's save of `files`: each file's word to the host, then its download, the second one
// following the first without a gesture of its own. The words go into `words`, when given, for a
// test to send itself.
std::vector<ComPtr<FakeDownload>> save(Events& events, const std::vector<PageFile>& files,
                                       Word word = Word::before,
                                       std::vector<std::wstring>* words = nullptr);

// Every one of the downloads has ended, one way or the other.
bool ended(const std::vector<ComPtr<FakeDownload>>& downloads);

// What the bar over the page says; nothing when it is hidden.
std::string bar_text(HWND main);

// The bar's word of where `files` are: in the folder, by its name, and its whole path below.
std::string where(const DownloadsFolder& folder, const std::vector<std::string>& files);

// The bar's line of what to copy into the game's folder under which name.
std::string copy(const std::string& landed, const std::string& name);

}  // namespace tansy::win32::testing
