// The web process's side of the start-up timeline (bench/startup/timeline.cpp): loaded by the
// engine beside the program's own extension, it writes a line for each step of the page's first
// load that the web process takes, from the engine being up to the page's first contentful paint:
//
//   mark <CLOCK_MONOTONIC ns> web <what>
//   value web <what> <number>
//
// on the standard output it shares with the program. Built for the benchmark only, never shipped.
#include <webkit/webkit-web-process-extension.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

long long now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

void mark_at(long long ns, std::string_view what) {
    std::string line = "mark " + std::to_string(ns) + " web ";
    line += what;
    line += '\n';
    // One write per line, so that lines of the program's processes never interleave.
    [[maybe_unused]] const ssize_t written = write(1, line.data(), line.size());
}

void mark(std::string_view what) {
    mark_at(now_ns(), what);
}

// The engine is up in the web process once it loads its extensions; the CPU time the process
// has taken until then tells its own work from waiting.
void mark_engine_up() {
    mark("extension loaded (the engine is up in the web process)");
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) return;
    std::istringstream fields(stat.substr(close_paren + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) ticks += std::stod(field);
    }
    const std::string line = "value web CPU time of the web process until then (ms) " +
                             std::to_string(static_cast<long>(
                                 ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK)))) +
                             "\n";
    [[maybe_unused]] const ssize_t written = write(1, line.data(), line.size());
}

void js_mark(const char* what, double ms_ago) {
    mark_at(now_ns() - static_cast<long long>(ms_ago * 1e6), what ? what : "?");
}

// What the page's own clocks tell: its document's and its sub-resources' fetches, the script's
// run (DOMContentLoaded follows the script at the end of the body), the fonts, the first
// contentful paint and the frames after it. Entries come late through the observer; each is
// placed at its own time stamp.
constexpr char kPageMarks[] = R"js(
(() => {
  const mark = globalThis.__tansyTimelineMark;
  delete globalThis.__tansyTimelineMark;
  const ago = t => performance.now() - t;
  const short = url => url.replace(/^[a-z]+:\/\/[^/]*/, '');
  try {
    new PerformanceObserver(list => {
      for (const e of list.getEntries()) {
        if (e.entryType === 'paint') {
          mark('page: ' + e.name, ago(e.startTime));
        } else if (e.entryType === 'resource') {
          mark('page: fetch ' + short(e.name), ago(e.fetchStart));
          mark('page: response end ' + short(e.name), ago(e.responseEnd));
        } else if (e.entryType === 'navigation') {
          mark('page: document response start', ago(e.responseStart));
          mark('page: document response end', ago(e.responseEnd));
          mark('page: DOM interactive', ago(e.domInteractive));
        }
      }
    }).observe({entryTypes: ['paint', 'resource', 'navigation']});
  } catch (e) {
    mark('page: no performance observer: ' + e, 0);
  }
  mark('page: time origin (navigation start)', performance.now());
  requestAnimationFrame(() => mark('page: first animation frame', 0));
  document.addEventListener('DOMContentLoaded', () => {
    mark('page: DOMContentLoaded (the script at the end of the body has run)', 0);
    requestAnimationFrame(() => mark('page: first animation frame after DOMContentLoaded', 0));
  });
  document.fonts.ready.then(() => mark('page: fonts ready', 0));
  addEventListener('load', () => mark('page: load', 0));
})();
)js";

void window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    mark("window object cleared");
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* function =
        jsc_value_new_function(context, "mark", G_CALLBACK(js_mark), nullptr, nullptr, G_TYPE_NONE,
                               2, G_TYPE_STRING, G_TYPE_DOUBLE);
    jsc_context_set_value(context, "__tansyTimelineMark", function);
    g_object_unref(function);
    JSCValue* result = jsc_context_evaluate(context, kPageMarks, -1);
    g_object_unref(result);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant*) {
    mark_engine_up();
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(window_object_cleared), nullptr);
    g_signal_connect(
        extension, "page-created",
        G_CALLBACK(+[](WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
            mark("page created");
            g_signal_connect(page, "send-request",
                             G_CALLBACK(+[](WebKitWebPage*, WebKitURIRequest* request,
                                            WebKitURIResponse*, gpointer) -> gboolean {
                                 const std::string uri = webkit_uri_request_get_uri(request);
                                 mark("request asked: " + uri.substr(0, 60));
                                 return FALSE;
                             }),
                             nullptr);
            g_signal_connect(page, "document-loaded", G_CALLBACK(+[](WebKitWebPage*, gpointer) {
                                 mark("document loaded (parsed)");
                             }),
                             nullptr);
        }),
        nullptr);
}
