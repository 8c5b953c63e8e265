// Test-only stand-in for the accessibility bus's launcher on a private session bus: owns
// org.a11y.Bus and offers org.a11y.Status at /org/a11y/bus, whose ScreenReaderEnabled the test
// sets.
//
//   a11y-status <true|false>
//
// Prints "owned" once it owns the name, and "read <property>" each time a property is read. A
// line "true" or "false" on its input sets ScreenReaderEnabled and announces the change, as the
// launcher does when a screen reader starts or stops.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// GDBus checks a property's name and type against this description before it calls the getter, so
// the handler in main only has to tell these two booleans apart.
constexpr char kInterface[] = R"XML(
<node>
  <interface name="org.a11y.Status">
    <property name="IsEnabled" type="b" access="readwrite"/>
    <property name="ScreenReaderEnabled" type="b" access="readwrite"/>
  </interface>
</node>)XML";

// Lives in main's frame and is handed by address to both the property getter and the line reader.
// That holds because the main loop is not quit, and both run on that loop, so no lock is needed.
struct Service {
    GDBusConnection* connection = nullptr;
    bool screen_reader = false;
    GDataInputStream* input = nullptr;
};

// Flushed line by line, because output to a pipe is otherwise held back in blocks and a waiting
// test would not see it.
void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Broadcast, as no destination is given. The format string consumes the builder, and the null for
// "as" becomes an empty list of invalidated properties.
void announce(Service& service) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "ScreenReaderEnabled",
                          g_variant_new_boolean(service.screen_reader));
    g_dbus_connection_emit_signal(service.connection, nullptr, "/org/a11y/bus",
                                  "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", "org.a11y.Status", &changed, nullptr),
                                  nullptr);
}

// Keeps one read pending at a time, and its callback starts the next one. The value is stored
// before the signal goes out, so a client that reads the property on hearing it gets the new
// state.
void read_next(Service& service) {
    g_data_input_stream_read_line_async(
        service.input, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& service = *static_cast<Service*>(data);
            gchar* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source),
                                                                    result, nullptr, nullptr);
            // Null means end of input or a failed read: no further read is started, but the loop
            // goes on serving the last value.
            if (!line) return;
            // Any line other than "true" counts as false.
            service.screen_reader = std::string_view(line) == "true";
            g_free(line);
            announce(service);
            say("changed");
            read_next(service);
        },
        &service);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: a11y-status <true|false>\n", stderr);
        return 2;
    }
    Service service;
    // Set before the object is registered, so the first read already sees the argument.
    service.screen_reader = std::strcmp(argv[1], "true") == 0;
    service.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!service.connection) return 1;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {
        nullptr,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
           GError**, gpointer data) -> GVariant* {
            const auto& service = *static_cast<const Service*>(data);
            std::printf("read %s\n", property);
            std::fflush(stdout);
            // IsEnabled is true whatever the screen reader's state is.
            return g_variant_new_boolean(std::string_view(property) == "IsEnabled" ||
                                         service.screen_reader);
        },
        nullptr,
        {}};
    // Registered before the name is asked for, so a client that waits for the name finds the
    // object in place.
    g_dbus_connection_register_object(service.connection, "/org/a11y/bus", node->interfaces[0],
                                      &vtable, &service, nullptr, nullptr);
    // The callback needs the main loop, so "owned" is printed only once that runs.
    g_bus_own_name_on_connection(
        service.connection, "org.a11y.Bus", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) { say("owned"); }, nullptr, nullptr, nullptr);
    GInputStream* stdin_stream = g_unix_input_stream_new(0, FALSE);
    service.input = g_data_input_stream_new(stdin_stream);
    read_next(service);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
