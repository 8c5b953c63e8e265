// A function that takes back the page's own notice that its files were saved: the page shows it as
// it hands the files out, before any of them is written, and when a save then fails the bar over
// the page says so instead. The notice slides away as the page itself lets it go, and once it is
// out of sight its words go too, so that a screen reader reading the page finds no "saved" there.
// Both hosts' hooks run it in the page before the page's own scripts, so it holds on to the
// methods it needs while they are the browser's own.
(() => {
    const byId = Document.prototype.getElementById;
    const classesOf = Object.getOwnPropertyDescriptor(Element.prototype, 'classList').get;
    const has = DOMTokenList.prototype.contains;
    const drop = DOMTokenList.prototype.remove;
    const setText = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent').set;
    const later = setTimeout;
    // The page's slide takes 0.3 s.
    const slide = 400;
    return () => {
        const notice = byId.call(document, 'toast');
        if (!notice) return;
        const classes = classesOf.call(notice);
        drop.call(classes, 'show');
        later(() => {
            // Shown again meanwhile, for a later save: its words are that save's.
            if (!has.call(classes, 'show')) setText.call(notice, '');
        }, slide);
    };
})()
