/*
 * Translates failed saves into one form: a portable error code to act on and words to show. Win32
 * error codes and the web engine's interrupt reasons come in by separate functions, and both end
 * in a FolderFailure for the folder concerned. The interrupt reasons are further split by cause,
 * since some of them blame the page and carry no folder at all. Codes without a case of their own
 * become a general I/O error, so each input gets an answer.
 */
#include "download_failures.hpp"

#include "environment_options.hpp"
#include "translation.hpp"

#include <system_error>
#include <utility>

namespace tansy::win32 {
namespace {

// Shares its name with the DWORD version below, which ends here in each branch; the argument's
// type picks between them.
std::error_code portable(std::errc error) {
    return std::make_error_code(error);
}

// Folds several Win32 codes into one portable error: a missing file, a missing path and an
// unreachable network share all become no_such_file_or_directory. The distinction survives only in
// the words of system_failure, which come from the original code.
std::error_code portable(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_NETWORK_ACCESS_DENIED:
            return portable(std::errc::permission_denied);
        case ERROR_WRITE_PROTECT:
            return portable(std::errc::read_only_file_system);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return portable(std::errc::no_space_on_device);
        case ERROR_FILENAME_EXCED_RANGE:
            return portable(std::errc::filename_too_long);
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_NETNAME_DELETED:
            return portable(std::errc::no_such_file_or_directory);
        case ERROR_DIRECTORY:
            return portable(std::errc::not_a_directory);
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return portable(std::errc::device_or_resource_busy);
        default:
            return portable(std::errc::io_error);
    }
}

// For failures whose words are chosen here, as opposed to system_failure, which asks Windows for
// them.
FolderFailure in_words(const std::filesystem::path& folder, std::errc error, std::string words) {
    return {.folder = folder, .error = portable(error), .detail = std::move(words)};
}

}  // namespace

// Returns the system's text for the code without its closing full stop and line break, so "Access
// is denied." followed by a line break becomes "Access is denied". The result is never empty,
// because a code without a text is given by its number.
std::string system_words(DWORD error) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function allocates the text itself and writes its
    // address into buffer, which is why a pointer to the pointer is passed under a cast.
    // FORMAT_MESSAGE_IGNORE_INSERTS is needed because some system texts hold placeholders such as
    // %1, and no arguments are supplied for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // On failure the length is 0 and buffer may still be null, so it is not read then.
    std::wstring text = length == 0 ? std::wstring() : std::wstring(buffer, length);
    // The text has been copied by now; the system's buffer must be released with LocalFree.
    if (buffer) LocalFree(buffer);
    // The report puts the words into a sentence of its own.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.' ||
                             text.back() == L' ')) {
        text.pop_back();
    }
    // Also catches a text that consisted only of the characters trimmed above.
    if (text.empty()) {
        return fill(tr("system error {code}"), {{"code", std::to_string(error)}});
    }
    return narrow(text);
}

// Takes the error kind and the words from the same code: ERROR_DISK_FULL gives no_space_on_device
// along with Windows' own sentence for it.
FolderFailure system_failure(const std::filesystem::path& folder, DWORD error) {
    return {.folder = folder, .error = portable(error), .detail = system_words(error)};
}

// Each case either fills in the folder's failure and breaks to the common return at the end, or
// returns at once with the page as the cause. A new case that breaks must set the failure first,
// or an empty one is reported.
SaveFailure interruption_failure(const std::filesystem::path& folder,
                                 COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
    FolderFailure where;
    switch (reason) {
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED:
            where = in_words(folder, std::errc::permission_denied,
                             tr("the folder does not let the file be written"));
            break;
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE:
            where = in_words(folder, std::errc::no_space_on_device, tr("the disk is full"));
            break;
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG:
            where =
                in_words(folder, std::errc::filename_too_long, tr("the file's path is too long"));
            break;
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_LARGE:
            where = in_words(folder, std::errc::file_too_large,
                             tr("the file is too large for the disk"));
            break;
        // The portable codes have no match for a scanner, a policy or a failed check, so those
        // cases share io_error and differ only in their words.
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_MALICIOUS:
            where = in_words(folder, std::errc::io_error,
                             tr("a virus scanner took the file for a threat"));
            break;
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TRANSIENT_ERROR:
            where = in_words(folder, std::errc::device_or_resource_busy,
                             tr("another program, a virus scanner perhaps, held the file"));
            break;
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_BLOCKED_BY_POLICY:
            where = in_words(folder, std::errc::io_error,
                             tr("a policy of this computer blocks the download"));
            break;
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_SECURITY_CHECK_FAILED:
            where = in_words(folder, std::errc::io_error,
                             tr("the system's security check of the file failed"));
            break;
        // Both reasons mean that what reached the disk is not what was expected, so they share one
        // message.
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH:
            where = in_words(folder, std::errc::io_error, tr("the file was not written whole"));
            break;
        // These return early and name no folder, since choosing another folder would not help.
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_TIMEOUT:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_SERVER_DOWN:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_INVALID_REQUEST:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FAILED:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_BAD_CONTENT:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_UNAUTHORIZED:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CERTIFICATE_PROBLEM:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FORBIDDEN:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_UNEXPECTED_RESPONSE:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CONTENT_LENGTH_MISMATCH:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CROSS_ORIGIN_REDIRECT:
            // The page's own bytes, which the engine reads from the page's memory.
            return {.cause = SaveFailure::Cause::page};
        // This and the two cases after it share operation_canceled, which sets a stopped save
        // apart from one that the disk or the system refused.
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED:
            where = in_words(folder, std::errc::operation_canceled, tr("the save was cancelled"));
            break;
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_SHUTDOWN:
            where = in_words(folder, std::errc::operation_canceled,
                             tr("the web engine was shutting down"));
            break;
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED:
            where = in_words(folder, std::errc::operation_canceled, tr("the save was paused"));
            break;
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_DOWNLOAD_PROCESS_CRASHED:
            where = in_words(folder, std::errc::io_error,
                             tr("the web engine's process that writes files crashed"));
            break;
        // Takes in the engine's value for no reason at all, and values that a newer runtime may
        // add.
        default:
            where = in_words(folder, std::errc::io_error, tr("the web engine gave no reason"));
            break;
    }
    // The list holds exactly one folder, the one this download was writing to.
    return {.cause = SaveFailure::Cause::folder, .folders = {std::move(where)}};
}

}  // namespace tansy::win32
