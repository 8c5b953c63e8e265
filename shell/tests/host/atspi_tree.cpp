// Test-only reader of the accessibility bus, as a screen reader reads it.
//
//   atspi-tree screen-reader   tells the session bus's accessibility status that a screen reader
//                              runs, as one does when it starts
//   atspi-tree tree            prints every accessible of every application on the accessibility
//                              bus, one JSON object a line: {"depth", "role", "name"}
//
// Both use the session bus of DBUS_SESSION_BUS_ADDRESS, which names the accessibility bus.
#include <atspi/atspi.h>
#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Deep enough for a web page's tree, and a bound on a tree that would not end.
constexpr int kMaxDepth = 64;
constexpr int kMaxNodes = 20000;

std::string text_of(gchar* owned) {
    std::string text = owned ? owned : "";
    g_free(owned);
    return text;
}

int set_screen_reader() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "atspi-tree: no session bus: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    for (const char* property : {"IsEnabled", "ScreenReaderEnabled"}) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
            g_variant_new("(ssv)", "org.a11y.Status", property, g_variant_new_boolean(TRUE)),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
        if (!reply) {
            std::fprintf(stderr, "atspi-tree: cannot set %s: %s\n", property, error->message);
            g_error_free(error);
            g_object_unref(bus);
            return 1;
        }
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return 0;
}

void print_tree(AtspiAccessible* node, int depth, int& printed) {
    if (!node || depth > kMaxDepth || printed >= kMaxNodes) return;
    ++printed;
    const nlohmann::json line = {
        {"depth", depth},
        {"role", text_of(atspi_accessible_get_role_name(node, nullptr))},
        {"name", text_of(atspi_accessible_get_name(node, nullptr))},
    };
    std::printf("%s\n", line.dump().c_str());
    const gint children = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < children; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        print_tree(child, depth + 1, printed);
        if (child) g_object_unref(child);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "screen-reader") == 0) return set_screen_reader();
    if (argc != 2 || std::strcmp(argv[1], "tree") != 0) {
        std::fputs("usage: atspi-tree screen-reader|tree\n", stderr);
        return 2;
    }
    if (atspi_init() > 1) {
        std::fputs("atspi-tree: cannot reach the accessibility bus\n", stderr);
        return 1;
    }
    AtspiAccessible* desktop = atspi_get_desktop(0);
    int printed = 0;
    print_tree(desktop, 0, printed);
    g_object_unref(desktop);
    std::fflush(stdout);
    return 0;
}
