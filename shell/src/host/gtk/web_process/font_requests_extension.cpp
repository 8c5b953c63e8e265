// Loaded by the web engine into each of its web processes for the program: the page's requests
// for the font service's addresses are sent to their stand-ins on the program's own origin, which
// the program answers from its own copies of the fonts. WebKitGTK gives the program itself no
// hold on requests for http and https addresses; this hook, before a request is sent, is the
// engine's documented place to change it. Nothing else is changed.
//
// Built without the sanitizers even in the sanitized test build: the engine's web process is not
// instrumented, and a sanitized library cannot be loaded into it.
#include "font_addresses.hpp"

#include <webkit/webkit-web-process-extension.h>

#include <memory>
#include <string>

namespace {

constexpr char kOriginKey[] = "tansy-origin";

gboolean send_request(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*,
                      gpointer origin) {
    try {
        const char* uri = webkit_uri_request_get_uri(request);
        if (!uri || !tansy::is_font_service_address(uri)) return FALSE;
        const std::string& home = *static_cast<const std::string*>(origin);
        if (home.empty()) return TRUE;
        webkit_uri_request_set_uri(request, tansy::font_service_stand_in(uri, home).c_str());
        return FALSE;
    } catch (...) {
        // A request that cannot be sent to its stand-in is not sent anywhere.
        return TRUE;
    }
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* data) {
    // The program passes its origin, e.g. "tansy://localhost"; without it the service's addresses
    // are not requested at all.
    auto* variant = const_cast<GVariant*>(data);
    auto origin = std::make_unique<std::string>(
        variant && g_variant_is_of_type(variant, G_VARIANT_TYPE_STRING)
            ? g_variant_get_string(variant, nullptr)
            : "");
    const std::string* kept = origin.get();
    g_object_set_data_full(G_OBJECT(extension), kOriginKey, origin.release(), [](gpointer p) {
        std::unique_ptr<std::string>(static_cast<std::string*>(p));
    });
    g_signal_connect(
        extension, "page-created",
        G_CALLBACK(+[](WebKitWebProcessExtension*, WebKitWebPage* page, gpointer kept) {
            g_signal_connect(page, "send-request", G_CALLBACK(send_request), kept);
        }),
        const_cast<std::string*>(kept));
}
