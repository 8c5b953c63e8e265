/*
 * Finds a place for the web engine's data by trying the local application data folder and then the
 * temporary one, gathering the reason for each failure on the way.
 */
#include "data_folder.hpp"

#include "environment_options.hpp"
#include "startup.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

namespace tansy::win32 {
namespace {

// `name` made in `parent`; the reason it could not be, in `why`.
std::optional<std::wstring> made_in(std::wstring parent, std::wstring_view name, std::string& why) {
    // Trailing separators go, since one is added below; a root such as "C:\" is left alone.
    while (parent.size() > 3 && (parent.back() == L'\\' || parent.back() == L'/')) {
        parent.pop_back();
    }
    std::wstring folder = parent + L'\\' + std::wstring(name);
    std::error_code error;
    // A folder that already exists is no error, so later starts reuse it.
    std::filesystem::create_directories(folder, error);
    if (!error) return folder;
    why = "cannot make " + narrow(folder) + ": " + error.message();
    return std::nullopt;
}

}  // namespace

std::wstring make_data_folder(const Desktop& desktop, std::string_view identifier) {
    const std::wstring name = widen(identifier);
    // Stands when the system names no folder; made_in overwrites it when creating one fails.
    std::string why = "the local application data folder is unknown";
    if (const std::optional<std::wstring> local = desktop.local_app_data()) {
        if (std::optional<std::wstring> folder = made_in(*local, name, why)) return *folder;
    }
    const std::optional<std::wstring> temporary = desktop.temporary_folder();
    if (!temporary) {
        throw SetupError("no folder for the web view's data: " + why +
                         ", and the temporary folder is unknown");
    }
    // Kept apart from the first reason so that the exception can give both.
    std::string also;
    const std::optional<std::wstring> folder = made_in(*temporary, name, also);
    if (!folder) throw SetupError("no folder for the web view's data: " + why + "; " + also);
    const std::string line =
        why + "; the web engine keeps its data in " + narrow(*folder) + " instead\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return *folder;
}

}  // namespace tansy::win32
