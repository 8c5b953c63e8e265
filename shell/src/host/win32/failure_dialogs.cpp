/*
 * Puts failures that end the program into an error box and tells whether standard error leads
 * anywhere. Both message functions only build their text; show_error displays it and waits.
 */
#include "failure_dialogs.hpp"

#include "environment_options.hpp"
#include "loader.hpp"
#include "translation.hpp"

#include <windows.h>

namespace tansy::win32 {
namespace {

constexpr wchar_t kTitle[] = L"tansyfold";

void show_error(const std::string& text) {
    // No window owns the box, so it asks for the foreground itself.
    MessageBoxW(nullptr, widen(text).c_str(), kTitle, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace

bool standard_error_is_read() {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    // A program without a console can get a null handle here.
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return false;
    return GetFileType(error) != FILE_TYPE_UNKNOWN;
}

void show_fatal_message(const std::string& line) {
    show_error(tr("tansyfold has to close because of an error.") + "\n\n" + line);
}

void show_missing_loader_dialog() {
    show_error(fill(tr("tansyfold cannot start: {loader} is missing or damaged. It must be in the "
                       "same folder as {program}: unpack the whole zip file into one folder and "
                       "start {program} from there."),
                    {{"loader", Loader::kFileName}, {"program", "tansyfold.exe"}}));
}

}  // namespace tansy::win32
