// Test helper run under Wine: starts PROGRAM as Explorer or the Start menu would, with no standard
// input, output or error, and the show command of a shortcut (normal, or minimized), waits for it
// and ends with its exit code.
//   start_detached [--minimized] PROGRAM
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    const bool minimized = argc == 3 && std::wcscmp(argv[1], L"--minimized") == 0;
    if (argc != (minimized ? 3 : 2)) {
        std::fputs("usage: start_detached [--minimized] PROGRAM\n", stderr);
        return 2;
    }
    std::wstring command = L"\"" + std::wstring(argv[argc - 1]) + L"\"";
    STARTUPINFOW start{};
    start.cb = sizeof start;
    // Standard handles given and all empty: the program inherits none of ours.
    start.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    start.wShowWindow = minimized ? SW_SHOWMINNOACTIVE : SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &start, &process)) {
        std::fprintf(stderr, "start_detached: cannot start the program: error %lu\n",
                     GetLastError());
        return 2;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 2;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
