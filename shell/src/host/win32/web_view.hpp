// The engine's objects behind the one web view, shared by the parts of the host that talk to it.
#pragma once

#include "com.hpp"

namespace tansy::win32 {

struct WebView {
    HWND window = nullptr;  // the child of the main window that the engine draws into
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;

    // The page can be reached: the view exists and its window has not been taken away.
    bool shown() const { return view && window; }
};

}  // namespace tansy::win32
