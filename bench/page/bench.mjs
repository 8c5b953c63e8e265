// Page benchmark in Debian's Chromium, headless:
//   drop   from a drop of both files on the drop zone to the editor being shown
//   save   from the click on the save control to both downloads having started
// Usage: node bench/page/bench.mjs [--runs N] [--sav-bytes N] [--dat-bytes N]
import { parseArgs } from 'node:util';
import { launchBrowser, PAGE_URL, PAGE_HOST, PAGE_BYTES, savFile, datFile } from '../../tests/page/lib/harness.mjs';

const { values: opts } = parseArgs({
  options: {
    runs: { type: 'string', default: '60' },
    'sav-bytes': { type: 'string', default: '8192' },
    'dat-bytes': { type: 'string', default: '1024' },
  },
});
const RUNS = Number(opts.runs);
const SAV_BYTES = Number(opts['sav-bytes']);
const DAT_BYTES = Number(opts['dat-bytes']);
const FRAME_MS = 1000 / 60;
// Chromium now and then drops both downloads of a save clicked within ~100 ms of the previous one in
// the same tab, so the save runs are spaced; the gap lies outside every measured interval.
const SAVE_GAP_MS = 300;

// Timestamps taken by the page itself around each save click: the click event's own time stamp,
// and the moment the bubbling click reaches the window, after the control's handler has run.
function recordSaveClicks() {
  window.__saves = [];
  window.addEventListener('click', (e) => {
    if (e.target.id === 'saveBtn') {
      window.__saves.push({ click: e.timeStamp, listener: performance.now(), origin: performance.timeOrigin });
    }
  }, true);
  window.addEventListener('click', (e) => {
    if (e.target.id === 'saveBtn') window.__saves.at(-1).handed = performance.now();
  }, false);
}

// Drops both files on the zone and waits for the editor; all times in ms from the drop event.
async function dropOnce(files) {
  const editor = document.getElementById('editorSection');
  const zone = document.getElementById('dropZone');
  const dt = new DataTransfer();
  for (const f of files) dt.items.add(new File([new Uint8Array(f.bytes)], f.name));
  const shown = new Promise((resolve) => {
    const mo = new MutationObserver(() => {
      if (editor.classList.contains('visible')) { mo.disconnect(); resolve(performance.now()); }
    });
    mo.observe(editor, { attributes: true, attributeFilter: ['class'] });
  });
  const opts = { dataTransfer: dt, bubbles: true, cancelable: true };
  const t0 = performance.now();
  zone.dispatchEvent(new DragEvent('dragover', opts));
  zone.dispatchEvent(new DragEvent('drop', opts));
  const visible = await shown;
  // Style and layout of the revealed editor, as the next frame needs them.
  void editor.offsetHeight;
  const laidOut = performance.now();
  // The frame that paints it: rAF runs just before that frame, a task after it runs after the paint.
  const painted = await new Promise((resolve) => requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve(performance.now());
    ch.port2.postMessage(0);
  }));
  if (document.getElementById('statsContainer').children.length !== 4) throw new Error('editor not filled');
  return { visible: visible - t0, laidOut: laidOut - t0, painted: painted - t0 };
}

function stats(list) {
  const s = [...list].sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  const median = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return { median, p90: at(0.9), min: s[0], max: s.at(-1), runs: s.length };
}

function row(name, list) {
  const r = stats(list);
  const f = (v) => v.toFixed(2).padStart(8);
  const verdict = r.median <= FRAME_MS ? 'within one frame' : 'OVER one frame';
  return `${name.padEnd(44)} ${f(r.median)} ${f(r.p90)} ${f(r.min)} ${f(r.max)} ${String(r.runs).padStart(5)}  ${verdict}`;
}

const browser = await launchBrowser();
const context = await browser.newContext({ viewport: { width: 800, height: 600 }, acceptDownloads: true });
await context.route('**/*', (route) => {
  const url = new URL(route.request().url());
  if (url.host === PAGE_HOST) return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: PAGE_BYTES });
  return route.abort('internetdisconnected');
});
const files = [
  { name: 'Key.sav', bytes: Array.from(savFile({ money: 1000, level: 5, str: 40 }, SAV_BYTES)) },
  { name: 'user.dat', bytes: Array.from(datFile({ level: 5, money: 1000 }, DAT_BYTES)) },
];

const page = await context.newPage();
await page.addInitScript(recordSaveClicks);

// Drop: a fresh document for every run, so that each drop is a first load that builds the rows.
const drop = { visible: [], laidOut: [], painted: [] };
for (let i = 0; i < RUNS + 3; i++) {
  await page.goto(PAGE_URL);
  const t = await page.evaluate(dropOnce, files);
  if (i < 3) continue; // warm-up
  for (const k of Object.keys(drop)) drop[k].push(t[k]);
}

// Save: one document with both files held; each click hands out Key.sav then user.dat.
await page.goto(PAGE_URL);
await page.evaluate(dropOnce, files);
await page.locator('#saveBtn').scrollIntoViewIfNeeded();
const box = await page.locator('#saveBtn').boundingBox();
const downloads = [];
let onDownload = () => {};
page.on('download', (d) => {
  downloads.push({ name: d.suggestedFilename(), at: performance.timeOrigin + performance.now() });
  onDownload();
});
const save = { delivered: [], script: [], handed: [], started: [] };
for (let i = 0; i < RUNS + 3; i++) {
  await new Promise((r) => setTimeout(r, SAVE_GAP_MS));
  const from = downloads.length;
  const both = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`save ${i}: downloads did not start`)), 10000);
    onDownload = () => { if (downloads.length - from >= 2) { clearTimeout(timer); resolve(); } };
  });
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await both;
  const names = downloads.slice(from).map((d) => d.name);
  // With a large Key.sav the browser may begin user.dat first; both having begun is what counts.
  if (names.sort().join() !== 'Key.sav,user.dat') throw new Error(`unexpected downloads ${names}`);
  const t = await page.evaluate(() => window.__saves.at(-1));
  if (i < 3) continue;
  save.delivered.push(t.listener - t.click);
  save.script.push(t.handed - t.listener);
  save.handed.push(t.handed - t.click);
  // The browser's report of the second download reaches this process: an upper bound that includes
  // the trip from the browser to the driver. Both clocks are the machine's wall clock.
  save.started.push(Math.max(...downloads.slice(from).map((d) => d.at)) - (t.origin + t.click));
}
await browser.close();

console.log(`page benchmark: Chromium headless, Key.sav ${SAV_BYTES} B, user.dat ${DAT_BYTES} B, ${RUNS} runs each after 3 warm-up runs`);
console.log(`${'interval (ms)'.padEnd(44)}   median      p90      min      max  runs`);
console.log(row('drop -> editor class visible', drop.visible));
console.log(row('drop -> editor laid out', drop.laidOut));
console.log(row('drop -> first frame painted with the editor', drop.painted));
console.log(row('save click -> click reaches the page\'s script', save.delivered));
console.log(row('save handler: copies written, both handed out', save.script));
console.log(row('save click -> both downloads handed out', save.handed));
console.log(row('save click -> both downloads started', save.started));
