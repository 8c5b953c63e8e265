// The Windows program's script in the page (shell/src/host/win32/save_hook.js), in Chromium, which
// WebView2 is made of: each file a save hands out is told to the host, under the name the page
// asks for and with the save it belongs to, before its download starts; the downloads go on as
// they did without it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { launchBrowser, usePage, savFile, datFile, PAGE_URL } from './lib/harness.mjs';

const HOOK = readFileSync(fileURLToPath(new URL('../../shell/src/host/win32/save_hook.js', import.meta.url)), 'utf8');
const ORIGIN = new URL(PAGE_URL).origin;
const hookFor = (origin) => HOOK.replace('TANSY_PAGE_ORIGIN', JSON.stringify(origin));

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
