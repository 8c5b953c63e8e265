// Shared helpers for the page tests: one Chromium per test file, a fresh context per case, the page
// served at its own origin from the bytes of dist/index.html, the web-font service's style sheet
// and the font files it names answered from shell/fonts as the program answers them, and every
// other host unreachable.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const PAGE_HOST = 'tansy.localhost';
export const PAGE_URL = `http://${PAGE_HOST}/index.html`;
// PAGE_PATH serves another copy of the page, for trying the tests against a deliberately broken one.
export const PAGE_BYTES = readFileSync(process.env.PAGE_PATH
  || fileURLToPath(new URL('../../../dist/index.html', import.meta.url)));

// The program's answers for the web-font service (see shell/src/font_requests.cpp): for the
// service's style sheet, one @font-face rule per face of shell/fonts/faces.tsv at the program's
// own origin; for the faces, their files; for every other address of the service or of the font
// folder, 404.
const FONTS = new URL('../../../shell/fonts/', import.meta.url);
const FONT_SERVICE_HOSTS = ['fonts.googleapis.com', 'fonts.gstatic.com'];
const FACES = readFileSync(new URL('faces.tsv', FONTS), 'utf8').split('\n').filter(Boolean)
  .map((line) => { const [file, family, weight] = line.split('\t'); return { file, family, weight }; });
export const FONT_STYLE_SHEET = FACES.map(({ file, family, weight }) => `@font-face {
  font-family: '${family}';
  font-style: normal;
  font-weight: ${weight};
  font-display: block;
  src: url(http://${PAGE_HOST}/.fonts/${file}) format('woff2');
}
`).join('');

function fontAnswer(url) {
  if (FONT_SERVICE_HOSTS.includes(url.host)) {
    if (url.host === FONT_SERVICE_HOSTS[0] && ['/css2', '/css'].includes(url.pathname)) {
      return { status: 200, contentType: 'text/css; charset=utf-8', body: FONT_STYLE_SHEET };
    }
    return { status: 404, body: '' };
  }
  if (url.host === PAGE_HOST && url.pathname.startsWith('/.fonts/')) {
    const face = FACES.find(({ file }) => `/.fonts/${file}` === url.pathname);
    if (!face) return { status: 404, body: '' };
    return { status: 200, contentType: 'font/woff2', body: readFileSync(new URL(face.file, FONTS)) };
  }
  return null;
}

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

// Field offsets of both save kinds, written out independently of the page's constants.
export const SAV = {
  money: 0x148, cookRep: 0x19c, storeRep: 0x1a0, finRep: 0x1a4,
  hp: 0x2a4, mp: 0x2a8, exp: 0x2ac, level: 0x2b0,
  str: 0x2b4, mag: 0x2b8, hit: 0x2bc, dep: 0x2c0,
};
export const DAT = { stage: 0x08, level: 0x0c, money: 0x10, score: 0x14 };
export const SAV_MIN = 708;
export const DAT_MIN = 20;
export const FIELD_IDS = ['money', 'level', 'cookRep', 'storeRep', 'finRep', 'hp', 'mp', 'exp'];
export const STAT_KEYS = ['str', 'mag', 'hit', 'dep'];
export const ALL_IDS = [...FIELD_IDS, ...STAT_KEYS];

export const LOADED = '\u2705 \uB85C\uB4DC\uB428'; // "✅ 로드됨"
export const NOT_LOADED = '\u2B06 \uBBF8\uB85C\uB4DC'; // "⬆ 미로드"
export const SAVED_NOTICE = '\u2705 \uD30C\uC77C \uC800\uC7A5 \uC644\uB8CC! \uAC8C\uC784 \uD3F4\uB354\uC5D0 \uB36E\uC5B4\uC4F0\uC138\uC694';

// A file whose every byte differs from its neighbours', so that a write in the wrong place shows.
export function patterned(length, seed = 1) {
  const b = Buffer.alloc(length);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < length; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    b[i] = x >>> 24;
  }
  return b;
}

// Writes the given fields where they fit; fields beyond the end are left out, as a short file would.
export function withFields(buf, offsets, values) {
  const b = Buffer.from(buf);
  for (const [name, v] of Object.entries(values)) {
    const off = offsets[name];
    if (off === undefined) throw new Error(`no field ${name}`);
    if (off + 4 <= b.length) b.writeInt32LE(v, off);
  }
  return b;
}

export function savFile(values = {}, length = SAV_MIN, seed = 7) {
  return withFields(patterned(length, seed), SAV, values);
}

export function datFile(values = {}, length = 32, seed = 11) {
  return withFields(patterned(length, seed), DAT, values);
}

// Records what the page hands out and asks to revoke, without changing what it does.
function instrument() {
  const created = [];
  const revoked = [];
  const realCreate = URL.createObjectURL.bind(URL);
  const realRevoke = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = (obj) => {
    const url = realCreate(obj);
    created.push({ url, type: obj.type, size: obj.size, at: Date.now() });
    return url;
  };
  URL.revokeObjectURL = (url) => {
    revoked.push({ url, at: Date.now() });
    return realRevoke(url);
  };
  Object.defineProperty(window, '__urls', { value: { created, revoked } });
}

// Opens the page in a fresh context. Returns the page plus what the test needs to observe it.
// `scripts` run in every document before its own, as a host adds its scripts.
export async function openPage(browser, { clock = true, viewport = { width: 800, height: 600 }, scripts = [] } = {}) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const requests = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    requests.push(url.href);
    if (url.host === PAGE_HOST && url.pathname === '/index.html') {
      return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: PAGE_BYTES });
    }
    const font = fontAnswer(url);
    if (font) return route.fulfill({ ...font, headers: { 'Access-Control-Allow-Origin': `http://${PAGE_HOST}` } });
    if (url.host === PAGE_HOST) return route.fulfill({ status: 404, body: '' });
    return route.abort('internetdisconnected');
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  const downloads = [];
  const waiters = [];
  page.on('download', (d) => {
    downloads.push(d);
    for (const w of waiters.splice(0)) w();
  });
  if (clock) await page.clock.install();
  for (const script of scripts) await page.addInitScript(script);
  await page.addInitScript(instrument);
  await page.goto(PAGE_URL);
  // Every face is in before anything is measured or looked at: the program has the first view's
  // before its first paint, and a face that another view needs first would otherwise still be on
  // its way when that view is measured.
  await page.evaluate(() => Promise.all(Array.from(document.fonts, (face) => face.load())).then(() => null));
  if (clock) {
    // The page sets no timer while loading, so pausing here leaves every later timer to runFor.
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);
  }
  // Every call of handleFiles is remembered so that a test can wait for its end, including the
  // calls that end early on a short or unreadable file and show nothing.
  await page.evaluate(() => {
    const real = window.handleFiles;
    const pending = [];
    Object.defineProperty(window, '__pending', { value: pending });
    window.handleFiles = function (...args) {
      const p = real.apply(this, args);
      pending.push(p);
      return p;
    };
  });

  let lastSave = 0;
  const h = {
    context, page, requests, errors, downloads,
    async settle() {
      await page.evaluate(() => Promise.all(window.__pending));
    },
    // Through the file input, as the file chooser would.
    async choose(files) {
      await page.setInputFiles('#fileInput', files.map(toPayload));
      await h.settle();
    },
    // Through a real drop event on the drop zone carrying File objects.
    async drop(files) {
      const result = await page.evaluate((list) => {
        const dt = new DataTransfer();
        for (const f of list) {
          const bin = atob(f.b64);
          const bytes = new Uint8Array(bin.length);
          for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
          dt.items.add(new File([bytes], f.name, { type: 'application/octet-stream' }));
        }
        const zone = document.getElementById('dropZone');
        const opts = { dataTransfer: dt, bubbles: true, cancelable: true };
        const overAccepted = !zone.dispatchEvent(new DragEvent('dragover', opts));
        const dragDuringOver = zone.classList.contains('drag');
        const dropAccepted = !zone.dispatchEvent(new DragEvent('drop', opts));
        return { overAccepted, dragDuringOver, dropAccepted, dragAfterDrop: zone.classList.contains('drag') };
      }, files.map((f) => ({ name: f.name, b64: Buffer.from(f.bytes).toString('base64') })));
      await h.settle();
      return result;
    },
    load(way, files) {
      return way === 'drop' ? h.drop(files) : h.choose(files);
    },
    values() {
      return page.evaluate((ids) => Object.fromEntries(ids.map((id) => {
        const el = document.getElementById(id);
        return [id, el ? el.value : null];
      })), ALL_IDS);
    },
    stats() {
      return page.evaluate((keys) => Object.fromEntries(keys.map((k) => {
        const bar = document.getElementById(k + '_bar');
        const num = document.getElementById(k + '_val');
        const input = document.getElementById(k);
        return [k, {
          value: input ? input.value : null,
          bar: bar ? bar.getAttribute('style') : null,
          num: num ? num.textContent : null,
        }];
      })), STAT_KEYS);
    },
    state() {
      return page.evaluate(() => ({
        savStatus: document.getElementById('savStatus').textContent,
        datStatus: document.getElementById('datStatus').textContent,
        tabSav: document.getElementById('tabSav').className,
        tabDat: document.getElementById('tabDat').className,
        editor: document.getElementById('editorSection').className,
        editorDisplay: getComputedStyle(document.getElementById('editorSection')).display,
        saveStyle: document.getElementById('saveBtn').getAttribute('style'),
        rows: document.getElementById('statsContainer').children.length,
      }));
    },
    async setInputs(values) {
      await page.evaluate((vals) => {
        for (const [id, v] of Object.entries(vals)) document.getElementById(id).value = v;
      }, values);
    },
    // Waits until the page has handed `count` downloads to the browser since `from`.
    async waitDownloads(count, from = 0) {
      while (downloads.length - from < count) {
        await new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error(`expected ${count} downloads, got ${downloads.length - from}`)), 10000);
          waiters.push(() => { clearTimeout(timer); resolve(); });
        });
      }
      return Promise.all(downloads.slice(from, from + count).map(async (d) => ({
        name: d.suggestedFilename(),
        url: d.url(),
        bytes: await readFile(await d.path()),
      })));
    },
    // Clicks the save control and returns the downloads in the order the page handed them out. The
    // browser may begin a small download before a large one handed out just earlier, so its order of
    // download events is not the page's order; each download is matched to its object URL instead.
    async save(expected) {
      // Chromium now and then drops both downloads of a save clicked within about 100 ms of the
      // previous one in the same tab; no person saves that fast, so the tests leave a gap.
      const gap = lastSave + SAVE_GAP_MS - Date.now();
      if (gap > 0) await new Promise((resolve) => setTimeout(resolve, gap));
      lastSave = Date.now();
      const from = downloads.length;
      const before = await page.evaluate(() => window.__urls.created.length);
      await page.click('#saveBtn');
      const handed = await page.evaluate((n) => window.__urls.created.slice(n), before);
      assertCount(handed.length, expected);
      const arrived = await h.waitDownloads(expected, from);
      const files = handed.map((x) => arrived.find((f) => f.url === x.url));
      if (files.some((f) => !f)) throw new Error('a download does not match an object URL the page handed out');
      return { files, handed };
    },
    close() {
      return context.close();
    },
  };
  return h;
}

const SAVE_GAP_MS = 300;

function assertCount(got, expected) {
  if (got !== expected) throw new Error(`the page handed out ${got} files, expected ${expected}`);
}

function toPayload(f) {
  return { name: f.name, mimeType: 'application/octet-stream', buffer: Buffer.from(f.bytes) };
}

// Bytes that differ between two buffers of equal length, as offsets.
// Runs `fn` on a fresh page, then checks that the page raised no error; the page is closed either way.
export async function usePage(browser, options, fn) {
  const h = await openPage(browser, options);
  try {
    await fn(h);
    assert.deepEqual(h.errors.map(String), [], 'the page raised no error');
  } finally {
    await h.close();
  }
}

export function diffOffsets(a, b) {
  const out = [];
  for (let i = 0; i < Math.max(a.length, b.length); i++) if (a[i] !== b[i]) out.push(i);
  return out;
}

// The four bytes of each field in a field map, for the "nothing else changed" checks.
export function fieldBytes(offsets) {
  const set = new Set();
  for (const off of offsets) for (let i = 0; i < 4; i++) set.add(off + i);
  return set;
}
