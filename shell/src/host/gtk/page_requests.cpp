/*
 * Turns a web view request into a call to serve_request and its result into a WebKit response:
 * body as a memory stream, then status and headers. The reply is complete before the request is
 * finished with it, which is the last step.
 */
#include "page_requests.hpp"

#include "font_requests.hpp"
#include "gobject.hpp"

#include <memory>
#include <string>
#include <utility>

namespace tansy::gtk {

void answer_page_request(const ShellContext& context, WebKitURISchemeRequest* request) {
    // The method may be null, in which case the request counts as a GET.
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    PageResponse response = serve_request(
        context.pages, context.fonts,
        {.url = webkit_uri_scheme_request_get_uri(request), .method = method ? method : "GET"},
        context.page_origin());

    // The body moves into the stream without a copy; GLib frees it with the stream.
    auto body = std::make_unique<std::string>(std::move(response.body));
    // Size and pointer are read before release gives the string up. The string object itself stays
    // put on the heap, so the pointer holds even for a short body stored inside it.
    const gsize size = body->size();
    const char* data = body->data();
    const GBytesPtr bytes(g_bytes_new_with_free_func(
        data, size, [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
        body.release()));
    const auto stream =
        GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    const auto reply = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status),
                                          nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const HttpHeader& header : response.headers) {
        // WebKit takes the content type separately, so it is set there as well as among the
        // headers.
        if (header.name == "Content-Type") {
            webkit_uri_scheme_response_set_content_type(reply.get(), header.value.c_str());
        }
        soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

}  // namespace tansy::gtk
