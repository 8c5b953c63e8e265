/*
 * Carries out the intake's decisions on the main thread and hands the disk work to m_work. Each
 * piece of work ends in a second function that reports the result to the intake, gets the next
 * step back and passes it to step(), so a file moves from start to publish to end, or through drop
 * to end when it fails. Page loads and the stall timer feed failures into the same path. Whatever
 * may move a deadline is followed by watch_stalls(), and a file counts as running until ended()
 * takes it out of m_files.
 */
#include "saves.hpp"

#include "save_scripts.hpp"

#include <utility>
#include <variant>

namespace tansy::gtk {
namespace {

using namespace std::chrono_literals;

// How long the end of the program waits for disk work still running, once its saves are given up.
constexpr auto kExitWait = 10s;

}  // namespace

Saves::Saves(const ShellContext& context, CallbackGuard& guard, WebKitUserContentManager* scripts,
             NoticeBar& bar, SaveTimes times)
    : m_context(context),
      m_guard(guard),
      m_scripts(scripts),
      m_work(guard),
      m_notices(bar, guard, times.progress_after, times.end_shown_for),
      m_intake(std::string(context.page_origin()), times.stall) {
    webkit_user_content_manager_register_script_message_handler_with_reply(m_scripts, kSaveChannel,
                                                                           kSaveWorld);
    connect(
        m_scripts, (std::string("script-message-with-reply-received::") + kSaveChannel).c_str(),
        [](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
           gpointer self) -> gboolean {
            auto* saves = static_cast<Saves*>(self);
            // TRUE tells WebKit that the reply is taken care of here, even if it is given later;
            // FALSE is the fallback handed to the guard.
            return saves->m_guard.run_or<gboolean>(FALSE, [&] {
                saves->on_message(message, reply);
                return TRUE;
            });
        },
        this);
    // Added last, since the sender script looks up the channel as soon as it runs.
    add_save_scripts(m_scripts, m_context.page_origin());
}

Saves::~Saves() {
    // The timer's callback holds a bare pointer to this object, so it must go first.
    if (m_stall_timer != 0) g_source_remove(m_stall_timer);
    // Nothing is written any more once the running work is done; what was begun goes. Work that
    // hangs on the disk keeps its file, and the program ends all the same.
    const bool settled = m_work.wait_for(kExitWait);
    for (const auto& [id, file] : m_files) {
        const SaveIntake::Phase phase = m_intake.phase(id);
        const bool busy = phase == SaveIntake::Phase::starting ||
                          phase == SaveIntake::Phase::publishing ||
                          phase == SaveIntake::Phase::dropping;
        if (file->start.file && (settled || !busy)) file->start.file->abandon();
    }
    g_signal_handlers_disconnect_by_data(m_scripts, this);
    // Null when the view was destroyed first. Otherwise the weak pointer is removed, or GObject
    // would later write null into the freed m_view.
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
            // FALSE leaves the failed load to WebKit's own handling.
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
        // The held reasons are dropped: these files fail below because the page was left, not for
        // what its side said on the way out.
        m_held.clear();
        // The page hook counts its batches from 1 again in each document. With the document in the
        // key, batch 1 of the new page is (1, 1) and cannot join (0, 1) of the old one.
        ++m_document;
        fail_running(SaveFailure::Cause::page_left);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        // After a commit this finds nothing held; it matters for a load that ended without one.
        load_ended_uncommitted();
    }
}

// A load that never committed leaves the page as it was; what its saves said stands.
void Saves::load_ended_uncommitted() {
    m_loading = false;
    // The list is emptied before the loop, so that nothing a step sets off can change it
    // underfoot.
    for (auto& [file, reason] : std::exchange(m_held, {})) {
        step(file, m_intake.fail(file->id,
                                 {.cause = SaveFailure::Cause::page, .detail = std::move(reason)}));
    }
    watch_stalls();
}

bool Saves::running() const {
    return !m_files.empty();
}

void Saves::when_idle(std::function<void()> idle) {
    m_idle.push_back(std::move(idle));
    check_idle();
}

void Saves::check_idle() {
    if (running()) return;
    // Taken out of the list first: each callback runs once, and one that calls when_idle again
    // does not alter the list being walked.
    for (const auto& idle : std::exchange(m_idle, {})) idle();
}

void Saves::fail_running(SaveFailure::Cause cause) {
    for (const auto& [id, next] : m_intake.page_gone(cause)) step(file_of(id), next);
    watch_stalls();
}

std::shared_ptr<Saves::File> Saves::file_of(SaveReport::FileId id) const {
    const auto found = m_files.find(id);
    return found == m_files.end() ? nullptr : found->second;
}

// Steps can nest: a drop without a file on the disk goes straight on to ended() within the same
// call, so the file may be gone from m_files on return.
void Saves::step(const std::shared_ptr<File>& file, Step step) {
    if (!file) return;
    switch (step) {
        case Step::none:
            return;
        case Step::start:
            start(file);
            return;
        case Step::publish:
            publish(file);
            return;
        case Step::drop:
            drop(file);
            return;
        case Step::end:
            ended(file);
            return;
    }
}

void Saves::start(const std::shared_ptr<File>& file) {
    file->save->report.sized(file->id, m_intake.size_of(file->id));
    // The folders and the size are captured here on the main thread; the worker touches only its
    // copies and the file.
    m_work.run(
        [file, size = m_intake.size_of(file->id), folders = download_folders()] {
            file->start = PartialFile::start(folders, file->name, size);
        },
        [this, file] { started(file); });
}

void Saves::started(const std::shared_ptr<File>& file) {
    const bool made = file->start.file != nullptr;
    // The reasons go to the intake before it is told of the start, so that they are there when
    // ended() asks for the failure.
    if (!made) m_intake.failure_of_start(file->id, std::move(file->start.failures));
    const Step next = m_intake.started(file->id, made, SaveIntake::Clock::now());
    const SaveIntake::Phase phase = m_intake.phase(file->id);
    // A file of size 0 has no chunk to wait for and may already be publishing; the page is still
    // told true, and its loop from 0 to 0 sends nothing.
    const bool taking =
        phase == SaveIntake::Phase::writing || (phase == SaveIntake::Phase::publishing && made);
    // The exchange leaves size_reply null, so ended(), which the step below may reach at once,
    // does not answer a second time.
    if (const Reply reply = std::exchange(file->size_reply, nullptr)) {
        const auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_boolean(m_js.get(), taking));
        webkit_script_message_reply_return_value(reply.get(), value.get());
    }
    step(file, next);
    watch_stalls();
}

void Saves::publish(const std::shared_ptr<File>& file) {
    m_work.run(
        [file] {
            const auto landed = file->start.file->publish();
            if (const auto* path = std::get_if<std::filesystem::path>(&landed)) {
                // A path that is not empty is the mark of success, here for the intake and later
                // in ended().
                file->landed = *path;
            } else {
                file->error = std::get<std::error_code>(landed);
            }
        },
        [this, file] {
            step(file, m_intake.published(file->id, !file->landed.empty(),
                                          {file->folder(), file->error}));
            watch_stalls();
        });
}

void Saves::drop(const std::shared_ptr<File>& file) {
    // With nothing made there is no disk work to wait for.
    if (!file->start.file) {
        step(file, m_intake.dropped(file->id));
        return;
    }
    m_work.run([file] { file->remains = file->start.file->abandon(); },
               [this, file] {
                   step(file, m_intake.dropped(file->id));
                   watch_stalls();
               });
}

void Saves::ended(const std::shared_ptr<File>& file) {
    if (!file->landed.empty()) {
        file->save->report.saved(file->id, file->landed);
    } else {
        // Must be read before forget() below.
        SaveFailure failure = m_intake.failure(file->id);
        failure.remains = file->remains;
        file->save->report.failed(file->id, std::move(failure));
    }
    // A size question still open is answered false, or the page's side would wait on its promise.
    if (const Reply reply = std::exchange(file->size_reply, nullptr)) {
        const auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_boolean(m_js.get(), false));
        webkit_script_message_reply_return_value(reply.get(), value.get());
    }
    m_intake.forget(file->id);
    // From here on the caller's own shared pointer must keep the file alive.
    m_files.erase(file->id);
    // Of two files in one save, the first to end leaves the report running; the second brings the
    // notice.
    if (!file->save->report.running()) {
        m_notices.ended(*file->save);
        std::erase_if(m_saves, [&](const auto& entry) { return entry.second == file->save; });
    }
    check_idle();
}

void Saves::watch_stalls() {
    const std::optional<SaveIntake::Clock::time_point> deadline = m_intake.next_deadline();
    // An unchanged deadline keeps its timer, which makes this cheap to call after each chunk.
    if (deadline == m_stall_deadline) return;
    if (m_stall_timer != 0) g_source_remove(std::exchange(m_stall_timer, 0));
    m_stall_deadline = deadline;
    if (!deadline) return;
    // Rounded up, so that the timer does not wake before the deadline: 250.3 ms left become 251.
    const auto delay =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - SaveIntake::Clock::now());
    // A deadline already past gives a negative delay, which as a guint would be a wait of weeks; 0
    // fires it on the next turn of the loop.
    m_stall_timer = g_timeout_add(
        static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0)),
        [](gpointer self) -> gboolean {
            auto* saves = static_cast<Saves*>(self);
            // Both are cleared before the steps run. This source ends by its return value, so
            // watch_stalls() must not remove it, and an equal deadline must still get a new timer.
            saves->m_stall_timer = 0;
            saves->m_stall_deadline.reset();
            saves->m_guard.run([saves] {
                for (const auto& [id, next] : saves->m_intake.expire(SaveIntake::Clock::now())) {
                    saves->step(saves->file_of(id), next);
                }
                saves->watch_stalls();
            });
            return G_SOURCE_REMOVE;
        },
        this);
}

}  // namespace tansy::gtk
