/*
 * Groups the files by parent folder, then makes one desktop call per folder with the shell item
 * lists of its files. A failure does not stop the loop: the remaining folders are still tried, and
 * the first failure is returned.
 */
#include "file_manager.hpp"

#include "download_failures.hpp"

#include <shlobj.h>

#include <algorithm>
#include <memory>

namespace tansy::win32 {
namespace {

struct FreeItemList {
    void operator()(ITEMIDLIST* list) const { ILFree(list); }
};
using ItemList = std::unique_ptr<ITEMIDLIST, FreeItemList>;

ItemList item_of(const std::filesystem::path& path) {
    return ItemList(ILCreateFromPathW(path.c_str()));
}

}  // namespace

std::optional<FolderNotShown> show_in_folder(const Desktop& desktop,
                                             const std::vector<std::filesystem::path>& files) {
    std::vector<std::filesystem::path> folders;
    for (const std::filesystem::path& file : files) {
        // Keeps first-seen order without duplicates: a\x, b\y, a\z give a, then b.
        if (std::ranges::find(folders, file.parent_path()) == folders.end()) {
            folders.push_back(file.parent_path());
        }
    }
    std::optional<FolderNotShown> failed;
    for (const std::filesystem::path& folder : folders) {
        const ItemList folder_item = item_of(folder);
        // Each file's own item ends its whole one, which the list keeps for the call.
        std::vector<ItemList> whole;
        std::vector<PCUITEMID_CHILD> children;
        for (const std::filesystem::path& file : files) {
            if (file.parent_path() != folder) continue;
            // A file with no item list is left out of the selection; its folder is still opened.
            if (ItemList item = item_of(file)) {
                // Points into the list that item owns, so moving the owner into `whole` leaves the
                // pointer valid.
                children.push_back(ILFindLastID(item.get()));
                whole.push_back(std::move(item));
            }
        }
        HRESULT result = E_FAIL;
        if (!folder_item || !desktop.open_folder_and_select) {
            result = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        } else {
            result = desktop.open_folder_and_select(
                folder_item.get(), static_cast<UINT>(children.size()), children.data(), 0);
        }
        if (FAILED(result) && !failed) {
            // A wrapped Win32 error is reduced to its own code, so 0x80070003 becomes 3; other
            // results are passed whole.
            const DWORD code = HRESULT_FACILITY(result) == FACILITY_WIN32
                                   ? static_cast<DWORD>(HRESULT_CODE(result))
                                   : static_cast<DWORD>(result);
            failed = FolderNotShown{folder, system_words(code)};
        }
    }
    return failed;
}

}  // namespace tansy::win32
