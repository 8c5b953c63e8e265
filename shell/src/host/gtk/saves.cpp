#include "saves.hpp"

#include "text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <span>

namespace tansy::gtk {
namespace {

// WebKitGTK keeps only the last of several downloads that a page starts back to back with
// anchor clicks, and the engine's own fetch of a blob address can reach the network process
// before the page's blob itself does (a large blob's bytes travel there first), by which time
// the page may have revoked the address. So the page's blob downloads never go through the
// engine: this hook, run before any script of the page, keeps its own reference to each blob the
// page makes an address for, and when a download anchor for one is clicked it hands the bytes to
// the host in chunks, each answered before the next is sent, so that neither the page's timing
// nor the blob's size matters and memory stays bounded.
constexpr char kSaveHook[] = R"JS((() => {
    const host = window.webkit.messageHandlers.tansySave;
    const chunkBytes = 4 * 1024 * 1024;
    const blobs = new Map();
    const createURL = URL.createObjectURL;
    const revokeURL = URL.revokeObjectURL;
    URL.createObjectURL = function (object) {
        const url = createURL.call(URL, object);
        if (object instanceof Blob) blobs.set(url, object);
        return url;
    };
    URL.revokeObjectURL = function (url) {
        blobs.delete(String(url));
        return revokeURL.call(URL, url);
    };
    const base64Of = blob => new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result.slice(reader.result.indexOf(',') + 1));
        reader.onerror = () => reject(reader.error);
        reader.readAsDataURL(blob);
    });
    const save = async (blob, name) => {
        const id = await host.postMessage({op: 'begin', name, size: blob.size});
        if (!id) return;
        try {
            for (let at = 0; at < blob.size; at += chunkBytes) {
                const base64 = await base64Of(blob.slice(at, at + chunkBytes));
                if (!await host.postMessage({op: 'chunk', id, base64})) return;
            }
        } catch (failure) {
            host.postMessage({op: 'abort', id, reason: String(failure)});
            return;
        }
        host.postMessage({op: 'end', id});
    };
    const click = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function () {
        const blob = this.hasAttribute('download') ? blobs.get(this.href) : undefined;
        if (!blob) return click.call(this);
        blobs.delete(this.href);
        save(blob, this.download);
    };
})();)JS";

// Files begun within this time of the first file of a save belong to that save: the page hands
// out both of its files in one click.
constexpr gint64 kSaveGroupingUs = G_USEC_PER_SEC;

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Writes all of `bytes`, or gives the system's reason.
std::error_code write_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::string text_property(JSCValue* object, const char* name) {
    const auto value = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    if (!jsc_value_is_string(value.get())) return {};
    const GCharPtr text(jsc_value_to_string(value.get()));
    return text ? text.get() : "";
}

double number_property(JSCValue* object, const char* name) {
    const auto value = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    return jsc_value_is_number(value.get()) ? jsc_value_to_double(value.get()) : -1;
}

}  // namespace

std::string download_name(std::string_view suggested) {
    const GCharPtr composed(
        g_utf8_normalize(utf8_lossy(std::string(suggested)).c_str(), -1, G_NORMALIZE_NFC));
    return safe_download_name(composed ? composed.get() : "");
}

std::vector<std::filesystem::path> download_folders() {
    std::vector<std::filesystem::path> folders;
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (folder && *folder) folders.emplace_back(folder);
    const std::filesystem::path home = g_get_home_dir();
    if (folders.empty() || folders.front() != home) folders.push_back(home);
    return folders;
}

SaveFile::~SaveFile() {
    if (fd >= 0) ::close(fd);
}

Saves::Saves(CallbackGuard& guard, WebKitUserContentManager* scripts, WebKitNetworkSession* session,
             NoticeBar& bar)
    : m_guard(guard), m_scripts(scripts), m_session(session), m_bar(bar) {
    connect(
        m_session, "download-started",
        [](WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
            connect(
                download, "decide-destination",
                [](WebKitDownload* download, gchar* suggested, gpointer self) -> gboolean {
                    auto* saves = static_cast<Saves*>(self);
                    saves->m_guard.run([&] { saves->place_download(download, suggested); });
                    return TRUE;
                },
                self);
        },
        this);
    webkit_user_content_manager_register_script_message_handler_with_reply(m_scripts, "tansySave",
                                                                           nullptr);
    connect(
        m_scripts, "script-message-with-reply-received::tansySave",
        [](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
           gpointer self) -> gboolean {
            auto* saves = static_cast<Saves*>(self);
            return saves->m_guard.run_or<gboolean>(FALSE, [&] {
                saves->on_save_message(message, reply);
                return TRUE;
            });
        },
        this);
    WebKitUserScript* hook =
        webkit_user_script_new(kSaveHook, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_scripts, hook);
    webkit_user_script_unref(hook);
}

Saves::~Saves() {
    abandon_saves();
    g_signal_handlers_disconnect_by_data(m_scripts, this);
    g_signal_handlers_disconnect_by_data(m_session, this);
    if (m_view) {
        g_signal_handlers_disconnect_by_data(m_view, this);
        g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    }
}

void Saves::attach(WebKitWebView* view) {
    m_view = view;
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    // A page that goes away mid-save leaves nothing half written.
    connect(
        m_view, "load-changed",
        [](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
            if (event == WEBKIT_LOAD_STARTED) static_cast<Saves*>(self)->abandon_saves();
        },
        this);
}

std::shared_ptr<Saves::Save> Saves::current_save() {
    const gint64 now = g_get_monotonic_time();
    if (!m_save || now - m_save->started_us > kSaveGroupingUs) {
        m_save = std::make_shared<Save>();
        m_save->started_us = now;
        m_save->number = ++m_saves_made;
    }
    return m_save;
}

void Saves::tell(const Save& save, bool new_failure) {
    if (save.report.running() || !(save.report.has_failures() || save.report.renamed())) return;
    new_failure = new_failure || m_bar_save != save.number;
    // A file of the save that landed after the message came updates it, but does not bring a
    // message the user has closed back.
    if (!new_failure) {
        if (m_bar_save == save.number) {
            m_bar.set_text(save.report.message());
        }
        return;
    }
    m_bar.set_text(save.report.message());
    if (m_bar_save != save.number) {
        // Another save's problem comes in as a new message, even over an older one still shown.
        m_bar_save = save.number;
        m_bar.hide();
    }
    m_bar.reveal();
}

void Saves::on_save_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    JSCContext* js = jsc_value_get_context(message);
    const auto answer = [&](const GObjectPtr<JSCValue>& value) {
        webkit_script_message_reply_return_value(reply, value.get());
    };
    const std::string op = text_property(message, "op");
    if (op == "begin") {
        const double size = number_property(message, "size");
        answer(GObjectPtr<JSCValue>::adopt(
            jsc_value_new_number(js, begin_save(text_property(message, "name"),
                                                size < 0 ? 0 : static_cast<std::uint64_t>(size)))));
        return;
    }
    const double number = number_property(message, "id");
    const auto file = m_files.find(number < 0 ? 0 : static_cast<unsigned>(number));
    if (file == m_files.end()) {
        answer(GObjectPtr<JSCValue>::adopt(jsc_value_new_boolean(js, FALSE)));
        return;
    }
    std::error_code error;
    if (op == "chunk") {
        // Base64: the message channel turns typed arrays into plain objects, one property per
        // byte, but carries text as it is.
        std::string text = text_property(message, "base64");
        gsize length = 0;
        const auto* data = g_base64_decode_inplace(text.data(), &length);
        if (file->second.written + length > file->second.size) {
            error = std::make_error_code(std::errc::file_too_large);
        } else {
            error = write_all(file->second.fd, {reinterpret_cast<const std::byte*>(data), length});
            file->second.written += length;
        }
        if (!error) {
            answer(GObjectPtr<JSCValue>::adopt(jsc_value_new_boolean(js, TRUE)));
            return;
        }
    } else if (op == "end") {
        if (file->second.written != file->second.size) {
            error = std::make_error_code(std::errc::io_error);
        } else if (::close(std::exchange(file->second.fd, -1)) != 0) {
            error = last_error();
        } else {
            file->second.save->report.saved(file->first, file->second.path);
            tell(*file->second.save, false);
            m_files.erase(file);
            answer(GObjectPtr<JSCValue>::adopt(jsc_value_new_boolean(js, TRUE)));
            return;
        }
    } else {
        error = std::make_error_code(std::errc::io_error);
    }
    fail_file(file->first, error);
    answer(GObjectPtr<JSCValue>::adopt(jsc_value_new_boolean(js, FALSE)));
}

unsigned Saves::begin_save(const std::string& suggested, std::uint64_t size) {
    const std::shared_ptr<Save> save = current_save();
    const std::string name = download_name(suggested);
    const unsigned id = ++m_files_made;
    save->report.add(id, name, size);
    const std::vector<std::filesystem::path> folders = download_folders();
    Reservation reservation = reserve_download(folders, name);
    if (reservation.path.empty()) {
        save->report.failed(id, {.folders = std::move(reservation.failures)});
        tell(*save, true);
        return 0;
    }
    SaveFile file;
    file.name = name;
    file.path = reservation.path;
    file.size = size;
    file.save = save;
    file.fd = ::open(file.path.c_str(), O_WRONLY | O_CLOEXEC);
    std::error_code error;
    if (file.fd < 0) error = last_error();
    // Claiming the whole size first fails a save that cannot fit before any of it is written;
    // where the file system cannot claim space ahead, the writes find out instead.
    if (!error && size > 0 && ::fallocate(file.fd, 0, 0, static_cast<off_t>(size)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        error = last_error();
    }
    m_files.emplace(id, std::move(file));
    if (error) {
        fail_file(id, error);
        return 0;
    }
    return id;
}

void Saves::fail_file(unsigned id, std::error_code error) {
    const auto file = m_files.find(id);
    if (file == m_files.end()) return;
    SaveFile& failed = file->second;
    if (failed.fd >= 0) ::close(std::exchange(failed.fd, -1));
    std::error_code ignored;
    std::filesystem::remove(failed.path, ignored);
    failed.save->report.failed(id, {.folders = {{failed.path.parent_path(), error}}});
    tell(*failed.save, true);
    m_files.erase(file);
}

void Saves::abandon_saves() {
    for (auto& [id, file] : m_files) {
        if (file.fd >= 0) ::close(std::exchange(file.fd, -1));
        std::error_code ignored;
        std::filesystem::remove(file.path, ignored);
    }
    m_files.clear();
}

void Saves::place_download(WebKitDownload* download, const char* suggested_name) {
    const std::shared_ptr<Save> save = current_save();
    const std::string name = download_name(suggested_name ? suggested_name : "");
    const unsigned id = ++m_files_made;
    save->report.add(id, name, 0);
    Reservation reservation = reserve_download(download_folders(), name);
    if (reservation.path.empty()) {
        webkit_download_cancel(download);
        save->report.failed(id, {.folders = std::move(reservation.failures)});
        tell(*save, true);
        return;
    }
    // The empty file made to reserve the name is ours to replace.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, reservation.path.c_str());
    auto record = std::make_unique<EngineDownload>(
        EngineDownload{.saves = this, .save = save, .id = id, .path = reservation.path});
    g_object_set_data_full(G_OBJECT(download), "tansy-download", record.release(), [](gpointer p) {
        std::unique_ptr<EngineDownload>(static_cast<EngineDownload*>(p));
    });
    connect(
        download, "failed",
        [](WebKitDownload* download, GError* error, gpointer) {
            auto* record = static_cast<EngineDownload*>(
                g_object_get_data(G_OBJECT(download), "tansy-download"));
            if (!record) return;
            // A download that fails leaves nothing half written behind.
            std::error_code ignored;
            std::filesystem::remove(record->path, ignored);
            record->saves->m_guard.run([&] {
                record->save->report.failed(record->id,
                                            {.folders = {{record->path.parent_path(),
                                                          std::make_error_code(std::errc::io_error),
                                                          error ? error->message : ""}}});
                record->saves->tell(*record->save, true);
            });
        },
        nullptr);
    connect(
        download, "finished",
        [](WebKitDownload* download, gpointer) {
            auto* record = static_cast<EngineDownload*>(
                g_object_get_data(G_OBJECT(download), "tansy-download"));
            if (!record) return;
            record->save->report.saved(record->id, record->path);
            record->saves->tell(*record->save, false);
        },
        nullptr);
}

}  // namespace tansy::gtk
