// The Windows program's script in the page (shell/src/host/win32/save_hook.js), in Chromium, which
// WebView2 is made of: each file a save hands out is told to the host, under the name the page
// asks for and with the save it belongs to, before its download starts; the downloads go on as
// they did without it. When the host says that the page's latest save failed, the page's own
// notice that it was saved is taken back (shell/src/saved_notice.js, which the Linux hook carries
// too).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { launchBrowser, usePage, savFile, datFile, PAGE_URL } from './lib/harness.mjs';

const source = (path) => readFileSync(fileURLToPath(new URL(`../../shell/src/${path}`, import.meta.url)), 'utf8');
const HOOK = source('host/win32/save_hook.js');
const WITHDRAWAL = source('saved_notice.js');
const ORIGIN = new URL(PAGE_URL).origin;
// As the program's build fills it in.
const hookFor = (origin) => HOOK
  .replace('TANSY_PAGE_ORIGIN', () => JSON.stringify(origin))
  .replace('TANSY_WITHDRAW_SAVED_NOTICE', () => WITHDRAWAL)
  .replace('TANSY_SAVE_FAILED_EVENT', () => JSON.stringify('tansy-save-failed'));
const SAVED = '\u2705 \uD30C\uC77C \uC800\uC7A5 \uC644\uB8CC! \uAC8C\uC784 \uD3F4\uB354\uC5D0 \uB36E\uC5B4\uC4F0\uC138\uC694';

// WebView2's channel to the host as a page sees it. What is posted is kept with the number of
// downloads the page had begun by then: the anchor clicks the engine takes as downloads.
function channel() {
  const posted = [];
  let clicks = 0;
  const click = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    clicks += 1;
    return click.call(this);
  };
  Object.defineProperty(window, '__posted', { value: posted });
  window.chrome = { webview: { postMessage(message) { posted.push({ message, clicks }); } } };
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const withHook = (origin, fn) => usePage(browser, { clock: false, scripts: [channel, hookFor(origin)] }, fn);
const posted = (h) => h.page.evaluate(() => window.__posted.map(({ message, clicks }) => ({ ...JSON.parse(message), clicks })));

test('each file of a save is told to the host before its download, with its name and its save', () => withHook(ORIGIN, async (h) => {
  const sav = '\uC138\uC774\uBE0C \uD30C\uC77C.sav';
  await h.choose([{ name: sav, bytes: savFile() }, { name: 'user.dat', bytes: datFile() }]);
  const { files } = await h.save(2);
  assert.deepEqual(files.map((f) => f.name), [sav, 'user.dat'], 'the downloads go on as before');
  const first = await posted(h);
  assert.equal(first.length, 2);
  assert.deepEqual(first.map((p) => p.tansySave.name), [sav, 'user.dat']);
  assert.deepEqual(first.map((p) => p.tansySave.url), files.map((f) => f.url), 'told by the address the engine gets');
  assert.deepEqual(first.map((p) => p.clicks), [0, 1], 'each told before its own download begins');
  assert.deepEqual(first.map((p) => p.tansySave.batch), [1, 1], 'one save');
  assert.equal(first[0].tansySave.document, first[1].tansySave.document);

  const { files: again } = await h.save(2);
  const second = (await posted(h)).slice(2);
  assert.deepEqual(second.map((p) => p.tansySave.url), again.map((f) => f.url));
  assert.deepEqual(second.map((p) => p.tansySave.batch), [2, 2], 'the next save is another');
  assert.equal(second[0].tansySave.document, first[0].tansySave.document, 'in the same document');
}));

test('a document of another origin tells the host nothing', () => withHook('http://elsewhere.localhost', async (h) => {
  await h.choose([{ name: 'Key.sav', bytes: savFile() }, { name: 'user.dat', bytes: datFile() }]);
  const { files } = await h.save(2);
  assert.deepEqual(files.map((f) => f.name), ['Key.sav', 'user.dat']);
  assert.deepEqual(await posted(h), []);
}));

// What the host runs in the page when a save failed (saved_notice.hpp's save_failed_script).
const failed = (h, document, batch) => h.page.evaluate((detail) => {
  window.document.dispatchEvent(new CustomEvent('tansy-save-failed', { detail }));
}, JSON.stringify({ batch, document }));
const notice = (h) => h.page.evaluate(() => {
  const toast = document.getElementById('toast');
  return { shown: toast.classList.contains('show'), text: toast.textContent };
});

test('a failed save takes the page\'s saved notice back, and only for the latest save of its document', () => withHook(ORIGIN, async (h) => {
  await h.choose([{ name: 'Key.sav', bytes: savFile() }, { name: 'user.dat', bytes: datFile() }]);
  await h.save(2);
  const own = (await posted(h))[0].tansySave.document;
  assert.deepEqual(await notice(h), { shown: true, text: SAVED }, 'a save shows the page\'s notice');

  await failed(h, 'another document', 1);
  await h.save(2);
  await failed(h, own, 1);
  assert.deepEqual(await notice(h), { shown: true, text: SAVED }, 'another document\'s or an earlier save\'s failure leaves it');

  await failed(h, own, 2);
  assert.equal((await notice(h)).shown, false, 'it slides away as the bar tells the failure');
  await h.page.waitForFunction(() => document.getElementById('toast').textContent === '');
  assert.deepEqual(h.errors, []);
}));

