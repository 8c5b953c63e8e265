#include "saves.hpp"

#include "save_scripts.hpp"

#include <sys/random.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

namespace tansy::gtk {
namespace {

// Numbers from the page are doubles; past this one they no longer count bytes one by one.
constexpr double kLargestExactNumber = 9007199254740991.0;  // 2^53 - 1

// The longest reason from the page that is told to the user.
constexpr std::size_t kReasonBytes = 300;

// A token the page sends a file's bytes with: no other document can know or guess it.
std::string new_token() {
    unsigned char random[16];
    std::size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("no random bytes for a save's token");
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : random) {
        token += kHex[byte >> 4];
        token += kHex[byte & 15];
    }
    return token;
}

std::optional<std::string> text_property(JSCValue* object, const char* name) {
    const auto value = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    if (!jsc_value_is_string(value.get())) return std::nullopt;
    const GCharPtr text(jsc_value_to_string(value.get()));
    return std::string(text ? text.get() : "");
}

double number_property(JSCValue* object, const char* name) {
    const auto value = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    return jsc_value_is_number(value.get()) ? jsc_value_to_double(value.get()) : std::nan("");
}

// A whole number from 0 to 2^53 - 1, as the page can count bytes; NaN, infinities, fractions
// and anything larger are not.
std::optional<std::uint64_t> count_of(double number) {
    if (!std::isfinite(number) || number < 0 || number > kLargestExactNumber ||
        number != std::floor(number)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(number);
}

// Why the page could not hand a file over, in a length fit for the bar.
std::string reason_property(JSCValue* message) {
    std::string reason = text_property(message, "reason").value_or("");
    if (reason.size() <= kReasonBytes) return reason;
    std::size_t end = kReasonBytes;
    // Back to the start of a character: UTF-8 continuation bytes are 10xxxxxx.
    while (end > 0 && (static_cast<unsigned char>(reason[end]) & 0xC0) == 0x80) --end;
    return reason.substr(0, end) + "…";
}

// "<token>/<offset>" after the save path: 32 lower-case hex digits, then decimal digits alone.
std::optional<std::pair<std::string, std::uint64_t>> chunk_address(std::string_view rest) {
    const std::size_t slash = rest.find('/');
    if (slash != 32) return std::nullopt;
    const std::string_view token = rest.substr(0, slash);
    if (token.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
    const std::string_view digits = rest.substr(slash + 1);
    if (digits.empty() || digits.size() > 19 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t offset = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), offset);
    return std::pair{std::string(token), offset};
}

// Answers a "size" with whether the file was made.
void answer_started(JSCContext* js, WebKitScriptMessageReply* reply, bool made) {
    const auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_boolean(js, made));
    webkit_script_message_reply_return_value(reply, value.get());
}

void refuse(WebKitURISchemeRequest* request, const char* why) {
    const GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, why));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void accept(WebKitURISchemeRequest* request) {
    const auto empty = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new());
    webkit_uri_scheme_request_finish(request, empty.get(), 0, "text/plain");
}

// The request's body, up to `limit` bytes and one more, so that a longer body shows.
std::vector<std::byte> body_of(WebKitURISchemeRequest* request, std::uint64_t limit) {
    std::vector<std::byte> body;
    const auto stream =
        GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!stream) return body;
    constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;
    body.reserve(static_cast<std::size_t>(std::min(limit + 1, kSaveChunkBytes + kPiece)));
    while (body.size() <= limit) {
        const std::size_t at = body.size();
        body.resize(at + static_cast<std::size_t>(std::min(kPiece, limit + 1 - at)));
        gsize got = 0;
        if (!g_input_stream_read_all(stream.get(), body.data() + at, body.size() - at, &got,
                                     nullptr, nullptr)) {
            got = 0;
        }
        body.resize(at + got);
        if (got == 0) break;
    }
    return body;
}

}  // namespace

struct Saves::File {
    SaveReport::FileId id = 0;
    std::string token;
    std::string name;
    std::uint64_t size = 0;
    std::shared_ptr<SaveNotices::Save> save;
    enum class State { sizing, starting, writing, publishing, failing, dropping, ended };
    State state = State::sizing;
    // Byte ranges taken from the page, by where they start.
    std::map<std::uint64_t, std::uint64_t> taken;
    std::uint64_t written = 0;
    int writes = 0;  // running on a worker
    SaveFailure failure;
    // Set on a worker, read on the main thread once that worker is done.
    PartialStart start;
    std::filesystem::path landed;
    std::error_code error;
    std::filesystem::path remains;

    std::filesystem::path folder() const {
        return start.file ? start.file->folder() : std::filesystem::path();
    }
    // Takes [begin, end) unless some of it was taken before.
    bool take(std::uint64_t begin, std::uint64_t end) {
        const auto next = taken.lower_bound(begin);
        if (next != taken.end() && next->first < end) return false;
        if (next != taken.begin() && std::prev(next)->second > begin) return false;
        taken.emplace(begin, end);
        return true;
    }
};

Saves::Saves(const ShellContext& context, CallbackGuard& guard, WebKitUserContentManager* scripts,
             WebKitNetworkSession* session, NoticeBar& bar)
    : m_context(context),
      m_guard(guard),
      m_scripts(scripts),
      m_work(guard),
      m_notices(bar),
      m_engine(guard, session, m_notices, m_work, [this] { check_idle(); }) {
    webkit_user_content_manager_register_script_message_handler_with_reply(m_scripts, kSaveChannel,
                                                                           kSaveWorld);
    connect(
        m_scripts, (std::string("script-message-with-reply-received::") + kSaveChannel).c_str(),
        [](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
           gpointer self) -> gboolean {
            auto* saves = static_cast<Saves*>(self);
            return saves->m_guard.run_or<gboolean>(FALSE, [&] {
                saves->on_message(message, reply);
                return TRUE;
            });
        },
        this);
    add_save_scripts(m_scripts, m_context.page_origin());
}

Saves::~Saves() {
    // Nothing is written any more once the running work is done; what was begun goes.
    m_work.wait();
    for (auto& [token, file] : m_files) {
        if (file->start.file) file->start.file->abandon();
    }
    g_signal_handlers_disconnect_by_data(m_scripts, this);
    if (m_view) {
        g_signal_handlers_disconnect_by_data(m_view, this);
        g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    }
}

void Saves::attach(WebKitWebView* view) {
    m_view = view;
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    connect(
        m_view, "load-changed",
        [](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
            auto* saves = static_cast<Saves*>(self);
            saves->m_guard.run([saves, event] { saves->load_changed(event); });
        },
        this);
    connect(
        m_view, "load-failed",
        [](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) -> gboolean {
            auto* saves = static_cast<Saves*>(self);
            saves->m_guard.run([saves] { saves->load_ended_uncommitted(); });
            return FALSE;
        },
        this);
}

void Saves::load_changed(WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED) {
        m_loading = true;
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        // A new document ends the saves of the one before it: its scripts are gone, and the
        // bytes still to come with them.
        m_loading = false;
        m_held.clear();
        ++m_document;
        fail_running(SaveFailure::Cause::page_left);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        load_ended_uncommitted();
    }
}

// A load that never committed leaves the page as it was; what its saves said stands.
void Saves::load_ended_uncommitted() {
    m_loading = false;
    for (auto& [file, reason] : std::exchange(m_held, {})) {
        fail(file, {.cause = SaveFailure::Cause::page, .detail = std::move(reason)});
    }
}

bool Saves::running() const {
    return !m_files.empty() || m_engine.running();
}

void Saves::when_idle(std::function<void()> idle) {
    m_idle.push_back(std::move(idle));
    check_idle();
}

void Saves::check_idle() {
    if (running()) return;
    for (const auto& idle : std::exchange(m_idle, {})) idle();
}

void Saves::fail_running(SaveFailure::Cause cause) {
    std::vector<std::shared_ptr<File>> files;
    for (const auto& [token, file] : m_files) files.push_back(file);
    for (const auto& file : files) fail(file, {.cause = cause});
}

void Saves::on_message(JSCValue* message, WebKitScriptMessageReply* raw_reply) {
    if (!m_js) m_js = GObjectPtr<JSCContext>::retain(jsc_value_get_context(message));
    const Reply reply(webkit_script_message_reply_ref(raw_reply),
                      webkit_script_message_reply_unref);
    const std::optional<std::string> op = text_property(message, "op");
    if (op == "begin") {
        begin(text_property(message, "name").value_or(""), number_property(message, "batch"),
              reply);
        return;
    }
    const auto found = m_files.find(text_property(message, "token").value_or(""));
    const std::shared_ptr<File> file = found == m_files.end() ? nullptr : found->second;
    if (op == "size" && file) {
        size(file, number_property(message, "size"), reply);
        return;
    }
    if (op == "abort") {
        if (file) abort(file, reason_property(message));
        const auto none = GObjectPtr<JSCValue>::adopt(jsc_value_new_null(m_js.get()));
        webkit_script_message_reply_return_value(reply.get(), none.get());
        return;
    }
    webkit_script_message_reply_return_error_message(reply.get(), "no such save");
}

void Saves::begin(const std::string& suggested, double batch, const Reply& reply) {
    std::shared_ptr<SaveNotices::Save>& save = m_saves[{m_document, count_of(batch).value_or(0)}];
    if (!save) save = m_notices.start();
    auto file = std::make_shared<File>();
    file->id = ++m_last_id;
    file->name = download_name(suggested);
    file->save = save;
    file->token = new_token();
    save->report.add(file->id, file->name, 0);
    m_files.emplace(file->token, file);
    const auto token =
        GObjectPtr<JSCValue>::adopt(jsc_value_new_string(m_js.get(), file->token.c_str()));
    webkit_script_message_reply_return_value(reply.get(), token.get());
}

void Saves::size(const std::shared_ptr<File>& file, double size, Reply reply) {
    const std::optional<std::uint64_t> bytes = count_of(size);
    if (file->state != File::State::sizing || !bytes) {
        answer_started(m_js.get(), reply.get(), false);
        fail(file, {.cause = SaveFailure::Cause::page_bytes});
        return;
    }
    file->size = *bytes;
    file->save->report.sized(file->id, file->size);
    file->state = File::State::starting;
    m_work.run(
        [file, folders = download_folders()] {
            file->start = PartialFile::start(folders, file->name, file->size);
        },
        [this, file, reply = std::move(reply)] { started(file, reply); });
}

void Saves::started(const std::shared_ptr<File>& file, const Reply& reply) {
    if (!file->start.file && file->state == File::State::starting) {
        file->failure = {.folders = std::move(file->start.failures)};
    }
    if (!file->start.file || file->state == File::State::failing) {
        answer_started(m_js.get(), reply.get(), false);
        drop(file);
        return;
    }
    file->state = File::State::writing;
    answer_started(m_js.get(), reply.get(), true);
    if (file->size == 0) publish(file);
}

void Saves::abort(const std::shared_ptr<File>& file, std::string reason) {
    if (m_loading) {
        m_held.emplace_back(file, std::move(reason));
        return;
    }
    fail(file, {.cause = SaveFailure::Cause::page, .detail = std::move(reason)});
}

bool Saves::take_request(WebKitURISchemeRequest* request) {
    const std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (!path.starts_with(kSavePath)) return false;
    const std::string_view method = webkit_uri_scheme_request_get_http_method(request);
    const auto address = chunk_address(path.substr(kSavePath.size()));
    const auto found = address ? m_files.find(address->first) : m_files.end();
    if (method != "POST" || found == m_files.end() ||
        found->second->state != File::State::writing) {
        refuse(request, "no such save");
        return true;
    }
    const std::shared_ptr<File> file = found->second;
    const std::uint64_t offset = address->second;
    if (offset >= file->size) {
        fail(file, {.cause = SaveFailure::Cause::page_bytes});
        refuse(request, "beyond the file's end");
        return true;
    }
    auto bytes = std::make_shared<std::vector<std::byte>>(body_of(request, file->size - offset));
    const std::uint64_t length = bytes->size();
    if (length == 0 || length > file->size - offset || !file->take(offset, offset + length)) {
        fail(file, {.cause = SaveFailure::Cause::page_bytes});
        refuse(request, "bytes that do not fit the file");
        return true;
    }
    ++file->writes;
    auto error = std::make_shared<std::error_code>();
    m_work.run(
        [file, bytes, offset, error] {
            *error = file->start.file->write_at(*bytes, offset);
            bytes->clear();
            bytes->shrink_to_fit();
        },
        [this, file, length, error,
         held = std::shared_ptr<WebKitURISchemeRequest>(
             WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
             [](WebKitURISchemeRequest* held) { g_object_unref(held); })] {
            const bool ok = !*error && file->state == File::State::writing;
            written(file, length, *error);
            if (ok) {
                accept(held.get());
            } else {
                refuse(held.get(), "the save has failed");
            }
        });
    return true;
}

void Saves::written(const std::shared_ptr<File>& file, std::uint64_t bytes, std::error_code error) {
    --file->writes;
    if (file->state == File::State::writing) {
        if (error) {
            fail(file, {.folders = {{file->folder(), error}}});
            return;
        }
        file->written += bytes;
        file->save->report.wrote(file->id, bytes);
        m_notices.progressed(*file->save);
        if (file->written == file->size) publish(file);
        return;
    }
    if (file->state == File::State::failing && file->writes == 0) drop(file);
}

void Saves::publish(const std::shared_ptr<File>& file) {
    file->state = File::State::publishing;
    m_work.run(
        [file] {
            const auto landed = file->start.file->publish();
            if (const auto* path = std::get_if<std::filesystem::path>(&landed)) {
                file->landed = *path;
            } else {
                file->error = std::get<std::error_code>(landed);
            }
        },
        [this, file] {
            // A file that reached its name is whole, even when its page went meanwhile.
            if (!file->landed.empty()) {
                file->save->report.saved(file->id, file->landed);
                ended(file);
                return;
            }
            if (file->state == File::State::publishing) {
                file->failure = {.folders = {{file->folder(), file->error}}};
            }
            drop(file);
        });
}

void Saves::fail(const std::shared_ptr<File>& file, SaveFailure failure) {
    if (file->state != File::State::sizing && file->state != File::State::starting &&
        file->state != File::State::writing && file->state != File::State::publishing) {
        return;
    }
    const bool busy = file->state == File::State::starting ||
                      file->state == File::State::publishing || file->writes > 0;
    file->failure = std::move(failure);
    file->state = File::State::failing;
    if (!busy) drop(file);
}

void Saves::drop(const std::shared_ptr<File>& file) {
    file->state = File::State::dropping;
    const auto report = [this, file] {
        file->failure.remains = file->remains;
        file->save->report.failed(file->id, file->failure);
        ended(file);
    };
    if (!file->start.file) {
        report();
        return;
    }
    m_work.run([file] { file->remains = file->start.file->abandon(); }, report);
}

void Saves::ended(const std::shared_ptr<File>& file) {
    file->state = File::State::ended;
    m_files.erase(file->token);
    if (!file->save->report.running()) {
        m_notices.ended(*file->save);
        std::erase_if(m_saves, [&](const auto& entry) { return entry.second == file->save; });
    }
    check_idle();
}

}  // namespace tansy::gtk
