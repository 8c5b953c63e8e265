// Added to every document before its own scripts. The engine tells the host of a download only
// by its address and a name of its own choosing, already numbered where the download folder has
// the name ("Key (1).sav"); the host wants the name the page asked for, and which files the page
// hands out together. So each download anchor of the program's own page that the page clicks
// tells the host its address, its name, its document and its batch first: files handed out within
// one task of the page are one save, told together. The download itself goes on as before.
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
    HTMLAnchorElement.prototype.click = function () {
        if (has.call(this, 'download') && this.protocol === 'blob:') {
            post(stringify({tansySave: {
                url: this.href, name: this.download, document: documentId, batch: currentBatch()}}));
        }
        return click.call(this);
    };
})();
