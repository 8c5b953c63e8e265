// The engine's requests for the program's own addresses and the page's fonts, answered from the
// program's own copies.
#pragma once

#include "context.hpp"
#include "faults.hpp"
#include "web_view.hpp"

namespace tansy::win32 {

// Asks the engine for every request to the page protocol's hosts and to the web-font service's,
// of every kind and from every source, and answers each with serve_request.
void serve_page_requests(const ShellContext& context, FaultHolder& faults, const WebView& web_view);

}  // namespace tansy::win32
