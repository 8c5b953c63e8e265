#include "page_requests.hpp"

#include "environment_options.hpp"
#include "font_requests.hpp"

#include <shlwapi.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tansy::win32 {
namespace {

void answer(const ShellContext& context, ICoreWebView2Environment& environment,
            ICoreWebView2WebResourceRequestedEventArgs& args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    check(args.get_Request(request.put()), "get_Request");
    CoTaskString uri;
    CoTaskString method;
    check(request->get_Uri(uri.put()), "get_Uri");
    check(request->get_Method(method.put()), "get_Method");
    const std::string url = narrow(uri.view());
    const std::string verb = narrow(method.view());
    const PageResponse page = serve_request(context.pages, context.fonts,
                                            {.url = url, .method = verb}, context.page_origin());

    // SHCreateMemStream copies the bytes, so the stream does not depend on page, which ends with
    // this function. The reference it returns already belongs to the caller, hence adopt.
    const auto stream = ComPtr<IStream>::adopt(SHCreateMemStream(
        reinterpret_cast<const BYTE*>(page.body.data()), static_cast<UINT>(page.body.size())));
    if (!stream) throw std::runtime_error("cannot hold the response body in memory");
    // The engine takes the headers as one string, a line for each: the name Content-Type with the
    // value text/css becomes "Content-Type: text/css" and a line break.
    std::string headers;
    for (const HttpHeader& header : page.headers) {
        headers += header.name + ": " + header.value + "\r\n";
    }
    // A status other than 200 or 404 goes out with the last phrase, its number unchanged.
    const wchar_t* reason = page.status == 200   ? L"OK"
                            : page.status == 404 ? L"Not Found"
                                                 : L"Internal Server Error";
    ComPtr<ICoreWebView2WebResourceResponse> response;
    check(environment.CreateWebResourceResponse(stream.get(), page.status, reason,
                                                widen(headers).c_str(), response.put()),
          "CreateWebResourceResponse");
    check(args.put_Response(response.get()), "put_Response");
}

}  // namespace

void serve_page_requests(const ShellContext& context, FaultHolder& faults,
                         const WebView& web_view) {
    // The program's own hosts, and the web-font service's, whose addresses the program answers
    // from its own copies so that none of them leaves the machine.
    std::vector<std::wstring> filters = {L"http://" + widen(context.config.origin.page_protocol) +
                                         L".*"};
    for (const std::string& pattern : font_service_patterns()) filters.push_back(widen(pattern));
    const auto view22 = web_view.view.query<ICoreWebView2_22>();
    for (const std::wstring& filter : filters) {
        if (view22) {
            check_setup(view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                            filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                            COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL),
                        "AddWebResourceRequestedFilterWithRequestSourceKinds");
        } else {
            check_setup(web_view.view->AddWebResourceRequestedFilter(
                            filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                        "AddWebResourceRequestedFilter");
        }
    }
    // The handler keeps the environment that made this view: a view made again after the
    // engine's browser process ended gets a handler of its own.
    EventRegistrationToken token{};
    check_setup(web_view.view->add_WebResourceRequested(
                    guarded_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                        faults,
                        [&context, environment = web_view.environment](
                            ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                            answer(context, *environment.get(), *args);
                        })
                        .get(),
                    &token),
                "add_WebResourceRequested");
}

}  // namespace tansy::win32
