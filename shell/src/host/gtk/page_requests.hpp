// Answers the web view's requests on the program's own scheme from the page store.
#pragma once

#include "context.hpp"

#include <webkit/webkit.h>

namespace tansy::gtk {

void answer_page_request(const ShellContext& context, WebKitURISchemeRequest* request);

}  // namespace tansy::gtk
