// Added to every document before its own scripts. The engine tells the host of a download only
// by its address and a name of its own choosing, already numbered where the download folder has
// the name ("Key (1).sav"); the host wants the name the page asked for, and which files the page
// hands out together. So each download anchor of the program's own page that the page clicks
// tells the host its address, its name, its document and its batch first: files handed out within
// one task of the page are one save, told together. The download itself goes on as before.
// When the host says that the page's latest save failed, the page's notice that its files were
// saved is taken back (saved_notice.hpp).
(() => {
    const webview = window.chrome && window.chrome.webview;
    if (location.origin !== TANSY_PAGE_ORIGIN || !webview) return;
    const post = webview.postMessage.bind(webview);
    const click = HTMLAnchorElement.prototype.click;
    const has = Element.prototype.hasAttribute;
    const stringify = JSON.stringify;
    const setTimer = setTimeout;
    const documentId = crypto.randomUUID();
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
    const withdrawSaved = TANSY_WITHDRAW_SAVED_NOTICE;
    const parse = JSON.parse;
    EventTarget.prototype.addEventListener.call(document, TANSY_SAVE_FAILED_EVENT, event => {
        let detail;
        try {
            detail = parse(event.detail);
        } catch {
            return;
        }
        // A later save's notice is that save's own.
        if (detail && detail.document === documentId && detail.batch === batch) withdrawSaved();
    });
    HTMLAnchorElement.prototype.click = function () {
        if (has.call(this, 'download') && this.protocol === 'blob:') {
            post(stringify({tansySave: {
                url: this.href, name: this.download, document: documentId, batch: currentBatch()}}));
        }
        return click.call(this);
    };
})();
