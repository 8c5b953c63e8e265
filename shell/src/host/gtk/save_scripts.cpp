#include "save_scripts.hpp"

#include "gobject.hpp"
#include "saved_notice.hpp"

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace tansy::gtk {
namespace {

// WebKitGTK keeps only the last of several downloads that a page starts back to back with anchor
// clicks, and the engine's own fetch of a blob address can reach the network process before the
// page's blob itself does, by which time the page may have revoked the address. So the page's
// blob downloads never go through the engine: this hook, run in the page's own world before any
// of its scripts, keeps a reference to each blob the page makes an address for, and hands a
// download anchor's blob to the host's side (the script below) as an address of its own, which
// it revokes once that side is done. The host's side cancels the event when it takes the file;
// anything it does not take goes to the engine as before.
//
// Nothing here asks a blob for its size: WebKit answers that synchronously from the network
// process, which first takes in the whole of a blob just made (half a second for 256 MiB),
// and the page would stand still meanwhile.
//
// It also takes back the page's notice that its files were saved when the host says that the
// page's latest save failed (saved_notice.hpp).
constexpr char kPageHook[] = R"JS((() => {
    const blobs = new Map();
    const own = new Set();
    const createURL = URL.createObjectURL;
    const revokeURL = URL.revokeObjectURL;
    const click = HTMLAnchorElement.prototype.click;
    const dispatch = EventTarget.prototype.dispatchEvent;
    const listen = EventTarget.prototype.addEventListener;
    const Request = CustomEvent;
    const stringify = JSON.stringify;
    const setTimer = setTimeout;
    URL.createObjectURL = function (object) {
        const url = createURL.call(URL, object);
        if (object instanceof Blob) blobs.set(url, object);
        return url;
    };
    URL.revokeObjectURL = function (url) {
        blobs.delete(String(url));
        return revokeURL.call(URL, url);
    };
    listen.call(document, 'tansy-saved', event => {
        if (!own.delete(event.detail)) return;
        revokeURL.call(URL, event.detail);
    });
    // Files handed out within one task of the page are one save, told together: the save
    // control hands out both of its files in one click.
    let batch = 0;
    let batchOpen = false;
    const currentBatch = () => {
        if (!batchOpen) {
            batchOpen = true;
            batch += 1;
            setTimer(() => { batchOpen = false; }, 0);
        }
        return batch;
    };
    const withdrawSaved = @WITHDRAW@;
    const parse = JSON.parse;
    listen.call(document, @FAILED@, event => {
        let detail;
        try {
            detail = parse(event.detail);
        } catch {
            return;
        }
        // A later save's notice is that save's own.
        if (detail && detail.batch === batch) withdrawSaved();
    });
    HTMLAnchorElement.prototype.click = function () {
        const blob = this.hasAttribute('download') ? blobs.get(this.href) : undefined;
        if (blob) {
            const url = createURL.call(URL, blob);
            own.add(url);
            const request = new Request('tansy-save', {
                cancelable: true,
                detail: stringify({url, name: this.download, batch: currentBatch()})});
            if (!dispatch.call(document, request)) return;
            own.delete(url);
            revokeURL.call(URL, url);
        }
        return click.call(this);
    };
})();)JS";

// The host's side, in a world of its own that no script of the page can reach. It asks the host
// for a file, reads the blob through its address in ranges (the first one also tells the blob's
// size, which the host then claims on the disk), and sends the bytes as they are, chunk by chunk,
// as request bodies to the program's own origin (by its whole address, so that a base element in
// the page cannot send them elsewhere), one after the other, reading the next chunk while the last
// one is on its way.
constexpr char kSender[] = R"JS((() => {
    const host = window.webkit.messageHandlers[@CHANNEL@];
    const chunkBytes = @CHUNK@;
    // The engine's own words for a failure; the host has its own for the checks made here.
    const cause = failure => String(failure && failure.message || '');
    const read = async (url, at, end) => {
        const response = await fetch(url, {headers: {Range: `bytes=${at}-${end - 1}`}});
        if (response.status !== 206) throw new Error();
        const size = Number((response.headers.get('Content-Range') || '').split('/')[1]);
        const bytes = await response.arrayBuffer();
        if (bytes.byteLength !== Math.min(end, size) - at) throw new Error();
        return {bytes, size};
    };
    // An empty blob has no range to read.
    const first = async url => {
        try {
            return await read(url, 0, chunkBytes);
        } catch (failure) {
            const bytes = await fetch(url).then(response => response.arrayBuffer(), () => null);
            if (!bytes || bytes.byteLength !== 0) throw failure;
            return {bytes, size: 0};
        }
    };
    const send = async (url, name, batch) => {
        // Asked for at once, so that every file of a save is known to the host before any of
        // them can end.
        const token = await host.postMessage({op: 'begin', name, batch});
        if (typeof token !== 'string') return;
        try {
            let chunk = await first(url);
            const size = chunk.size;
            if (!await host.postMessage({op: 'size', token, size})) return;
            let sent = Promise.resolve(true);
            for (let at = 0; at < size;) {
                const end = Math.min(at + chunkBytes, size);
                const bytes = chunk ? chunk.bytes : (await read(url, at, end)).bytes;
                chunk = null;
                if (!await sent) return;
                sent = fetch(@PATH@ + token + '/' + at, {method: 'POST', body: bytes})
                    .then(response => response.ok);
                at = end;
            }
            await sent;
        } catch (failure) {
            host.postMessage({op: 'abort', token, reason: cause(failure)});
        }
    };
    document.addEventListener('tansy-save', event => {
        let detail;
        try {
            detail = JSON.parse(event.detail);
        } catch {
            return;
        }
        if (!detail || typeof detail.url !== 'string') return;
        event.preventDefault();
        send(detail.url, String(detail.name), Number(detail.batch)).finally(() => {
            document.dispatchEvent(new CustomEvent('tansy-saved', {detail: detail.url}));
        });
    });
})();)JS";

std::string single_quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

std::string filled(std::string script,
                   std::initializer_list<std::pair<std::string_view, std::string>> values) {
    for (const auto& [key, value] : values) script.replace(script.find(key), key.size(), value);
    return script;
}

std::string page_hook() {
    return filled(kPageHook, {{"@WITHDRAW@", std::string(saved_notice_withdrawal())},
                              {"@FAILED@", single_quoted(kSaveFailedEvent)}});
}

std::string sender_script(std::string_view origin) {
    return filled(kSender,
                  {{"@CHANNEL@", single_quoted(kSaveChannel)},
                   {"@CHUNK@", std::to_string(kSaveChunkBytes)},
                   {"@PATH@", single_quoted(std::string(origin) + std::string(kSavePath))}});
}

using UserScriptPtr = std::unique_ptr<WebKitUserScript, FreeWith<webkit_user_script_unref>>;

}  // namespace

void add_save_scripts(WebKitUserContentManager* scripts, std::string_view origin) {
    const std::string own_pages = std::string(origin) + "/*";
    const char* const allow[] = {own_pages.c_str(), nullptr};
    constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    constexpr auto when = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    const UserScriptPtr hook(
        webkit_user_script_new(page_hook().c_str(), frames, when, allow, nullptr));
    webkit_user_content_manager_add_script(scripts, hook.get());
    const UserScriptPtr sender(webkit_user_script_new_for_world(
        sender_script(origin).c_str(), frames, when, kSaveWorld, allow, nullptr));
    webkit_user_content_manager_add_script(scripts, sender.get());
}

void tell_page_save_failed(WebKitWebView* view, std::uint64_t batch) {
    // In the save scripts' own world, which the page cannot reach; the hook in the page's world
    // hears the event all the same.
    const std::string script = save_failed_script({}, static_cast<double>(batch));
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, kSaveWorld, nullptr, nullptr,
                                        nullptr, nullptr);
}

}  // namespace tansy::gtk
