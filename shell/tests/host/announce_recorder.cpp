// Test-only stand-in for GTK's gtk_accessible_announce (GTK 4.14 and newer), put before GTK with
// LD_PRELOAD: it writes each announcement to the file that TANSY_TEST_ANNOUNCEMENTS names, one
// JSON line {"priority": n, "text": "...", "by": "<the accessible's type>"} each, and then hands
// it on to GTK's own where GTK has one, so that a screen reader on the bus hears it as well. With
// it the tests see every announcement the program makes on any GTK, 4.8 included.
//
// No GTK header is included: those of GTK 4.14 and newer declare the function themselves.
#include <dlfcn.h>
#include <glib-object.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Announce = void (*)(void*, const char*, int);

std::string json_string(const char* text) {
    std::string out = "\"";
    for (const char* c = text; c && *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += *c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += *c;
        }
    }
    return out + "\"";
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void gtk_accessible_announce(void* accessible,
                                                                               const char* text,
                                                                               int priority) {
    if (const char* path = std::getenv("TANSY_TEST_ANNOUNCEMENTS")) {
        const char* type =
            accessible ? g_type_name(G_TYPE_FROM_INSTANCE(static_cast<GTypeInstance*>(accessible)))
                       : "";
        const std::string line = "{\"priority\": " + std::to_string(priority) +
                                 ", \"text\": " + json_string(text) +
                                 ", \"by\": " + json_string(type) + "}\n";
        if (FILE* file = std::fopen(path, "a")) {
            std::fputs(line.c_str(), file);
            std::fclose(file);
        }
    }
    if (const auto next = reinterpret_cast<Announce>(dlsym(RTLD_NEXT, "gtk_accessible_announce"))) {
        next(accessible, text, priority);
    }
}
