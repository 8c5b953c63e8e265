// Shows saved files in the user's file manager, each selected in its folder: through the file
// managers' own interface on the session bus (org.freedesktop.FileManager1's ShowItems), or, where
// no file manager answers there, by opening each folder with the desktop's handler for folders.
// Nothing waits on the bus or on the launch: their answers come on the main loop.
#pragma once

#include "gobject.hpp"
#include "guard.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tansy::gtk {

class FileManager {
  public:
    // Hears of a folder that could not be shown, with the reason in the system's words.
    using Failed = std::function<void(const std::filesystem::path& folder, const std::string&)>;

    FileManager(CallbackGuard& guard, Failed failed);
    // What is still on its way is dropped, and nothing is heard of it.
    ~FileManager();
    FileManager(const FileManager&) = delete;
    FileManager& operator=(const FileManager&) = delete;

    void show(const std::vector<std::filesystem::path>& files);

  private:
    struct Request;
    static void on_bus(GObject* source, GAsyncResult* result, gpointer data);
    static void on_shown(GObject* source, GAsyncResult* result, gpointer data);
    static void on_opened(GObject* source, GAsyncResult* result, gpointer data);
    // Opens each folder of the request's files with the desktop's handler for folders.
    void open_folders(const std::vector<std::filesystem::path>& files);

    CallbackGuard& m_guard;
    Failed m_failed;
    GObjectPtr<GCancellable> m_cancellable;
};

}  // namespace tansy::gtk
