#include "file_manager.hpp"

#include <algorithm>
#include <memory>

namespace tansy::gtk {
namespace {

constexpr char kName[] = "org.freedesktop.FileManager1";
constexpr char kPath[] = "/org/freedesktop/FileManager1";

std::string uri_of(const std::filesystem::path& path) {
    const GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    return uri ? uri.get() : std::string();
}

}  // namespace

// What one show asked for, from the call until its last answer. It keeps the cancellable, so that
// an answer after the FileManager is gone still finds it cancelled and touches nothing.
struct FileManager::Request {
    FileManager* manager;
    GObjectPtr<GCancellable> cancellable;
    std::vector<std::filesystem::path> files;
    std::filesystem::path folder;  // the folder being opened, for on_opened

    bool gone() const { return g_cancellable_is_cancelled(cancellable.get()); }
};

FileManager::FileManager(CallbackGuard& guard, Failed failed)
    : m_guard(guard),
      m_failed(std::move(failed)),
      m_cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

FileManager::~FileManager() {
    g_cancellable_cancel(m_cancellable.get());
}

void FileManager::show(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return;
    auto request = std::make_unique<Request>(
        Request{this, GObjectPtr<GCancellable>::retain(m_cancellable.get()), files, {}});
    g_bus_get(G_BUS_TYPE_SESSION, m_cancellable.get(), &FileManager::on_bus, request.release());
}

void FileManager::on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    GError* raw = nullptr;
    const auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, &raw));
    const GErrorPtr error(raw);
    if (request->gone()) return;
    FileManager* manager = request->manager;
    if (!bus) {
        manager->m_guard.run([&] { manager->open_folders(request->files); });
        return;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const std::filesystem::path& file : request->files) {
        g_variant_builder_add(&uris, "s", uri_of(file).c_str());
    }
    // With no startup notification of its own: the file manager's window comes as any started
    // from the desktop does. A file manager that is installed but not running is started by the
    // bus.
    GCancellable* cancellable = request->cancellable.get();
    g_dbus_connection_call(bus.get(), kName, kPath, kName, "ShowItems",
                           g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           cancellable, &FileManager::on_shown, request.release());
}

void FileManager::on_shown(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    const GErrorPtr error(raw);
    if (reply) g_variant_unref(reply);
    if (request->gone() || reply) return;
    // No file manager there to ask, or one that would not show them.
    FileManager* manager = request->manager;
    manager->m_guard.run([&] { manager->open_folders(request->files); });
}

void FileManager::open_folders(const std::vector<std::filesystem::path>& files) {
    std::vector<std::filesystem::path> folders;
    for (const std::filesystem::path& file : files) {
        const std::filesystem::path folder = file.parent_path();
        if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(folder);
    }
    const auto launch = GObjectPtr<GdkAppLaunchContext>::adopt(
        gdk_display_get_app_launch_context(gdk_display_get_default()));
    for (const std::filesystem::path& folder : folders) {
        auto request = std::make_unique<Request>(
            Request{this, GObjectPtr<GCancellable>::retain(m_cancellable.get()), {}, folder});
        g_app_info_launch_default_for_uri_async(
            uri_of(folder).c_str(), G_APP_LAUNCH_CONTEXT(launch.get()), m_cancellable.get(),
            &FileManager::on_opened, request.release());
    }
}

void FileManager::on_opened(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    GError* raw = nullptr;
    const bool opened = g_app_info_launch_default_for_uri_finish(result, &raw);
    const GErrorPtr error(raw);
    if (request->gone() || opened) return;
    FileManager* manager = request->manager;
    manager->m_guard.run([&] {
        if (manager->m_failed) manager->m_failed(request->folder, error ? error->message : "");
    });
}

}  // namespace tansy::gtk
