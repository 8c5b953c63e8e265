/*
 * Fills in the platform functions with Win32 and C runtime calls. run_on_own_thread converts the
 * name to UTF-16, passes it with the job to run_named on a new thread and blocks until that thread
 * ends; a refused thread is reported through system_message. create_new_file leaves an empty file
 * behind, and the remaining functions return fixed separators and the configured Windows origin.
 */
#include "platform.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace tansy {
namespace {

struct NamedJob {
    std::wstring name;
    void (*job)(void*);
    void* data;
};

std::wstring widen(std::string_view text) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (text.empty()) return {};
    // The first call only measures, in UTF-16 units; the second fills a buffer of that size. As
    // the input length is explicit, no terminator is counted.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

std::string system_message(DWORD code) {
    char* buffer = nullptr;
    // With ALLOCATE_BUFFER the system makes the buffer and stores its address through this
    // argument, hence the cast; it has to be released with LocalFree.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    // Copied before the buffer is freed. When no text is found for code 5, the result is "system
    // error 5".
    std::string text =
        length == 0 ? "system error " + std::to_string(code) : std::string(buffer, length);
    if (buffer != nullptr) LocalFree(buffer);
    // System messages usually end in a full stop and a line break, which would split a line they
    // are built into.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

// Thread descriptions came with Windows 10 version 1607: on older systems the thread goes unnamed.
void describe_thread(const std::wstring& name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // This does not raise the module's reference count, so there is nothing to release.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    // Looked up while running, because a direct import would keep the program from loading on a
    // system that lacks the function.
    const auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (set_description != nullptr) set_description(GetCurrentThread(), name.c_str());
}

DWORD WINAPI run_named(void* arg) {
    const auto* named = static_cast<const NamedJob*>(arg);
    describe_thread(named->name);
    named->job(named->data);
    return 0;
}

}  // namespace

std::optional<std::string> run_on_own_thread(std::string_view name, std::size_t stack_bytes,
                                             void (*job)(void*), void* data) {
    // Stays on this stack frame while the thread reads it, so the wait below must come before the
    // return.
    NamedJob named{widen(name), job, data};
    // Without the flag the size would be committed; with it, only address space is reserved.
    HANDLE thread = CreateThread(nullptr, stack_bytes, &run_named, &named,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return system_message(GetLastError());
    WaitForSingleObject(thread, INFINITE);
    // The thread has ended, but its kernel object lasts until the handle is closed.
    CloseHandle(thread);
    return std::nullopt;
}

std::error_code create_new_file(const std::filesystem::path& path) {
    int fd = -1;
    // _O_EXCL with _O_CREAT fails when the name is taken, and _O_NOINHERIT keeps the descriptor
    // from child processes.
    const errno_t rc =
        _wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_NOINHERIT | _O_BINARY,
                  _SH_DENYNO, _S_IREAD | _S_IWRITE);
    // _wsopen_s returns an errno value, not a Win32 code, so it belongs to the generic category
    // and EEXIST compares equal to std::errc::file_exists.
    if (rc != 0) return {rc, std::generic_category()};
    _close(fd);
    return {};
}

PathRules path_rules() {
    return {.separator = "\\", .delimiter = ";"};
}

std::string_view page_origin(const OriginConfig& origin) {
    return origin.windows_origin;
}

}  // namespace tansy
