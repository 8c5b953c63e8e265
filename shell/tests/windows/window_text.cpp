// Test helper run under Wine beside the program: writes every visible top-level window of the
// session with its title and class, and under it each child window's class and text, one per
// line, in UTF-8, to the file OUT:
//   window <class> <title>
//   child <class> <text>
// The list goes to a file rather than to standard output because Wine's desktop process, started
// by the first program that needs it, inherits that program's descriptors and outlives it.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                        nullptr, nullptr);
    return out;
}

// Line feeds become "\n" so that each window stays on one line.
std::string escaped(const std::wstring& text) {
    std::string out;
    for (char c : utf8(text)) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

std::wstring class_of(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// WM_GETTEXT reaches the control's own procedure in the other process, so controls that keep
// their text themselves answer too.
std::wstring text_of(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) {
        return {};
    }
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 2000, &copied);
    text.resize(copied);
    return text;
}

BOOL CALLBACK print_child(HWND child, LPARAM out) {
    std::fprintf(reinterpret_cast<FILE*>(out), "child %s %s\n", escaped(class_of(child)).c_str(),
                 escaped(text_of(child)).c_str());
    return TRUE;
}

BOOL CALLBACK print_window(HWND window, LPARAM out) {
    if (!IsWindowVisible(window)) return TRUE;
    std::fprintf(reinterpret_cast<FILE*>(out), "window %s %s\n", escaped(class_of(window)).c_str(),
                 escaped(text_of(window)).c_str());
    EnumChildWindows(window, &print_child, out);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: window_text OUT\n", stderr);
        return 2;
    }
    FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) return 1;
    EnumWindows(&print_window, reinterpret_cast<LPARAM>(out));
    return std::fclose(out) == 0 ? 0 : 1;
}
