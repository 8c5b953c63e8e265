// What the page's side of a save asks on its channel: a file to begin, its size, and that it
// could not hand a file over.
#include "saves.hpp"

#include "save_scripts.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace tansy::gtk {
namespace {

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

// The page's batch number, which only groups files; anything that is not a count is batch 0.
std::uint64_t batch_of(double number) {
    if (!std::isfinite(number) || number < 0 || number > 9007199254740991.0) return 0;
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

}  // namespace

void Saves::on_message(JSCValue* message, WebKitScriptMessageReply* raw_reply) {
    if (!m_js) m_js = GObjectPtr<JSCContext>::retain(jsc_value_get_context(message));
    const Reply reply(webkit_script_message_reply_ref(raw_reply),
                      webkit_script_message_reply_unref);
    const std::optional<std::string> op = text_property(message, "op");
    if (op == "begin") {
        begin(text_property(message, "name").value_or(""), number_property(message, "batch"),
              reply);
        watch_stalls();
        return;
    }
    const std::optional<SaveReport::FileId> id =
        m_intake.find(text_property(message, "token").value_or(""));
    const std::shared_ptr<File> file = id ? file_of(*id) : nullptr;
    if (op == "size" && file) {
        size(file, number_property(message, "size"), reply);
        watch_stalls();
        return;
    }
    if (op == "abort") {
        if (file) abort(file, reason_property(message));
        const auto none = GObjectPtr<JSCValue>::adopt(jsc_value_new_null(m_js.get()));
        webkit_script_message_reply_return_value(reply.get(), none.get());
        watch_stalls();
        return;
    }
    webkit_script_message_reply_return_error_message(reply.get(), "no such save");
}

void Saves::begin(const std::string& suggested, double batch, const Reply& reply) {
    const std::pair key{m_document, batch_of(batch)};
    std::shared_ptr<SaveNotices::Save>& save = m_saves[key];
    if (!save) {
        save = m_notices.start();
        // Only in the document that made the save: a later one has its own notices.
        save->withdraw_page_notice = [this, key] {
            if (m_view && key.first == m_document) tell_page_save_failed(m_view, key.second);
        };
    }
    auto file = std::make_shared<File>();
    file->id = ++m_last_id;
    file->name = download_name(suggested);
    file->save = save;
    file->token = new_token();
    save->report.add(file->id, file->name, 0);
    m_files.emplace(file->id, file);
    m_intake.begin(file->id, file->token, SaveIntake::Clock::now());
    const auto token =
        GObjectPtr<JSCValue>::adopt(jsc_value_new_string(m_js.get(), file->token.c_str()));
    webkit_script_message_reply_return_value(reply.get(), token.get());
}

void Saves::size(const std::shared_ptr<File>& file, double size, Reply reply) {
    // A second size for the same file is refused at once; the first one's answer still comes.
    if (file->size_reply) {
        const auto refused = GObjectPtr<JSCValue>::adopt(jsc_value_new_boolean(m_js.get(), false));
        webkit_script_message_reply_return_value(reply.get(), refused.get());
        step(file, m_intake.fail(file->id, {.cause = SaveFailure::Cause::page_bytes}));
        return;
    }
    file->size_reply = std::move(reply);
    step(file, m_intake.size(file->id, size));
    // Refused at once: the file was never made.
    if (file->size_reply && m_intake.phase(file->id) != SaveIntake::Phase::starting) {
        const auto refused = GObjectPtr<JSCValue>::adopt(jsc_value_new_boolean(m_js.get(), false));
        webkit_script_message_reply_return_value(std::exchange(file->size_reply, nullptr).get(),
                                                 refused.get());
    }
}

void Saves::abort(const std::shared_ptr<File>& file, std::string reason) {
    if (m_loading) {
        m_held.emplace_back(file, std::move(reason));
        return;
    }
    step(file,
         m_intake.fail(file->id, {.cause = SaveFailure::Cause::page, .detail = std::move(reason)}));
}

}  // namespace tansy::gtk
