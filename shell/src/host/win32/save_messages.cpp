// The page's word on each file of a save, sent by the host's script in the page before the
// download starts: its address, the name the page asked for, its document and its batch. The word
// is the file's whenever it comes, before the engine's DownloadStarting or after it.
#include "commands.hpp"
#include "download_places.hpp"
#include "environment_options.hpp"
#include "saves.hpp"
#include "translation.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>

namespace tansy::win32 {
namespace {

using namespace std::chrono_literals;

// Longer than any announcement of the page: a name of 255 characters of three bytes, escaped,
// with the address beside it.
constexpr std::size_t kLongestAnnouncement = 16 * 1024;
// How long a file the page announced has for its download to start. The engine starts one
// within a moment, or never: it blocked the download.
constexpr auto kStartWait = 10s;
// How long the word of a file that started without it is looked for. A page kept busy for a while
// sends it late; blob addresses are never used twice, so the word finds no other file.
constexpr auto kWordOwedFor = 10min;

// The announcement's parts; nothing when the message is not one.
struct Announcement {
    std::string url;
    std::string name;
    std::string document;
    double batch = 0;
};

std::optional<Announcement> announcement_of(const std::string& text) {
    // Two levels are all an announcement has; nothing deeper is kept.
    const auto message = nlohmann::json::parse(
        text,
        [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            return !(depth > 2 && (event == nlohmann::json::parse_event_t::object_start ||
                                   event == nlohmann::json::parse_event_t::array_start));
        },
        false);
    if (!message.is_object()) return std::nullopt;
    const auto save = message.find("tansySave");
    if (save == message.end() || !save->is_object()) return std::nullopt;
    const auto url = save->find("url");
    const auto name = save->find("name");
    const auto document = save->find("document");
    const auto batch = save->find("batch");
    if (url == save->end() || name == save->end() || document == save->end() ||
        batch == save->end() || !url->is_string() || !name->is_string() || !document->is_string() ||
        !batch->is_number()) {
        return std::nullopt;
    }
    return Announcement{url->get<std::string>(), name->get<std::string>(),
                        document->get<std::string>(), batch->get<double>()};
}

}  // namespace

void Saves::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Nothing of a message from another document is read.
    CoTaskString source;
    if (FAILED(args->get_Source(source.put())) ||
        origin_of(narrow(source.view())) != m_context.page_origin()) {
        return;
    }
    CoTaskString text;
    if (FAILED(args->TryGetWebMessageAsString(text.put())) ||
        text.view().size() > kLongestAnnouncement) {
        return;
    }
    const std::optional<Announcement> announcement = announcement_of(narrow(text.view()));
    if (!announcement || !from_page(announcement->url)) return;
    announced(widen(announcement->url), announcement->name, announcement->document,
              announcement->batch);
}

void Saves::owe_word(const std::wstring& uri) {
    if (m_words_owed.contains(uri)) return;
    m_words_owed[uri] = m_tasks.after(kWordOwedFor, [this, uri] { m_words_owed.erase(uri); });
}

void Saves::announced(const std::wstring& uri, const std::string& name, const std::string& document,
                      double batch) {
    if (const auto owed = m_words_owed.find(uri); owed != m_words_owed.end()) {
        // The engine started the file first. Before the host stopped waiting for the word, the
        // file takes the page's name and batch; later it keeps what it took, landed or not.
        m_tasks.cancel(owed->second);
        m_words_owed.erase(owed);
        const auto started = std::ranges::find_if(m_files, [&](const std::shared_ptr<File>& file) {
            return file->uri == uri && file->state == File::State::waiting;
        });
        if (started == m_files.end()) return;
        const std::shared_ptr<File> file = *started;
        m_tasks.cancel(std::exchange(file->timer, 0));
        file->name = download_name(name);
        join_save(file, &document, batch);
        place(file);
        return;
    }
    if (find(uri)) return;  // told twice
    const auto file = std::make_shared<File>();
    file->name = download_name(name);
    join_save(file, &document, batch);
    file->id = ++m_last_id;
    file->uri = uri;
    file->state = File::State::announced;
    file->save->report.add(file->id, file->name, 0);
    m_files.push_back(file);
    file->timer = m_tasks.after(kStartWait, [this, weak = std::weak_ptr<File>(file)] {
        const std::shared_ptr<File> file = weak.lock();
        if (!file || file->state != File::State::announced) return;
        file->timer = 0;
        fail(file, {.cause = SaveFailure::Cause::page,
                    .detail = tr("the web engine did not start its download")});
    });
}

void Saves::join_save(const std::shared_ptr<File>& file, const std::string* document,
                      double batch) {
    if (document) {
        const std::pair<std::string, double> key{*document, batch};
        std::shared_ptr<SaveNotices::Save>& save = m_saves[key];
        if (!save) {
            save = m_notices.start();
            save->withdraw_page_notice = [this, key] { withdraw_page_notice(key); };
        }
        file->save = save;
    } else {
        file->save = m_notices.start();
    }
}

}  // namespace tansy::win32
