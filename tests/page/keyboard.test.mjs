// The page with the keyboard alone: every control is one Tab stop in reading order and shows where
// focus is; the drop zone opens the file chooser with Enter and Space; the save control saves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, usePage, savFile, datFile, SAV, DAT, ALL_IDS, LOADED, SAVED_NOTICE,
} from './lib/harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const withPage = (fn) => usePage(browser, {}, fn);

const KEY_SAV = savFile({ money: 1, level: 2, cookRep: 3, storeRep: 4, finRep: 5, hp: 6, mp: 7, exp: 8, str: 9, mag: 10, hit: 11, dep: 12 });
const USER_DAT = datFile({ level: 13, money: 14 });
const ACCENT = 'rgb(255, 155, 60)';

// Where focus is, and whether the user can see it: the element (id, or text for the buttons that
// have none), whether it is wholly in the window, and the ring it draws once its transition is over.
function focusShown() {
  for (const a of document.getAnimations()) a.finish();
  const el = document.activeElement;
  if (!el || el === document.body) return { at: 'body' };
  const cs = getComputedStyle(el);
  const r = el.getBoundingClientRect();
  const ring = el.localName === 'input'
    ? { border: cs.borderTopColor, glow: cs.boxShadow }
    : { outline: `${cs.outlineStyle} ${cs.outlineWidth} ${cs.outlineColor}` };
  return {
    at: el.id || el.textContent,
    keyboard: el.matches(':focus-visible'),
    inView: r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth,
    ring,
  };
}

const INPUT_RING = { border: ACCENT, glow: 'rgba(255, 155, 60, 0.2) 0px 0px 0px 2px' };
const BUTTON_RING = { outline: `solid 2px ${ACCENT}` };
const shown = (at) => ({ at, keyboard: true, inView: true, ring: ALL_IDS.includes(at) ? INPUT_RING : BUTTON_RING });

async function tab(h, expected) {
  await h.page.keyboard.press('Tab');
  assert.deepEqual(await h.page.evaluate(focusShown), shown(expected), `Tab to ${expected}`);
}

// Presses `key` on the focused control and answers the file chooser it must open with `files`.
async function chooseWith(h, key, files) {
  const [chooser] = await Promise.all([h.page.waitForEvent('filechooser'), h.page.keyboard.press(key)]);
  assert.equal(chooser.isMultiple(), true);
  await chooser.setFiles(files.map((f) => ({ name: f.name, mimeType: 'application/octet-stream', buffer: f.bytes })));
  await h.settle();
}

const value = (h, id) => h.page.evaluate((i) => document.getElementById(i).value, id);

test('with the keyboard alone, from a fresh page to a saved pair', () => withPage(async (h) => {
  // The chooser is intercepted only once a listener is known to the browser.
  h.page.on('filechooser', () => {});

  // At start the drop zone is the one stop; the file input inside it is none.
  await tab(h, 'dropZone');
  await h.page.keyboard.press('Tab');
  assert.deepEqual(await h.page.evaluate(focusShown), { at: 'body' }, 'the next Tab leaves the page');
  await h.page.keyboard.press('Shift+Tab');
  assert.deepEqual(await h.page.evaluate(focusShown), shown('dropZone'), 'and Shift+Tab comes back to the zone');

  await chooseWith(h, 'Enter', [{ name: 'Key.sav', bytes: KEY_SAV }]);
  await chooseWith(h, ' ', [{ name: 'user.dat', bytes: USER_DAT }]);
  const state = await h.state();
  assert.deepEqual([state.savStatus, state.datStatus, state.editorDisplay], [LOADED, LOADED, 'block']);
  assert.deepEqual(await h.page.evaluate(focusShown), shown('dropZone'), 'focus stays on the zone');

  // Tabbing on runs through the editor in reading order, typing and pressing on the way.
  await tab(h, 'money');
  await h.page.keyboard.type('4321');
  assert.equal(await value(h, 'money'), '4321', 'a Tab into an input selects what it holds');
  await tab(h, '1만');
  await tab(h, '10만');
  await h.page.keyboard.press('Enter');
  assert.equal(await value(h, 'money'), '100000');
  await tab(h, '100만');
  await tab(h, '999만');
  await h.page.keyboard.press(' ');
  assert.equal(await value(h, 'money'), '9999999');
  await tab(h, 'level');
  await h.page.keyboard.type('42');
  for (const id of ['cookRep', 'storeRep', 'finRep', 'hp', 'mp', 'exp']) await tab(h, id);
  await h.page.keyboard.type('777');
  await tab(h, 'str');
  await h.page.keyboard.type('1500');
  assert.equal(await h.page.evaluate(() => document.getElementById('str_val').textContent), '1500');
  for (const id of ['mag', 'hit', 'dep']) await tab(h, id);
  await tab(h, '\u26A1 전체 MAX (999)');
  await h.page.keyboard.press(' ');
  assert.deepEqual(await Promise.all(['str', 'mag', 'hit', 'dep'].map((k) => value(h, k))), ['999', '999', '999', '999']);
  await tab(h, '\u{1F504} 기본값 (50)');
  await tab(h, 'saveBtn');

  const saved = (files) => {
    const sav = files.find((f) => f.name === 'Key.sav').bytes;
    const dat = files.find((f) => f.name === 'user.dat').bytes;
    return {
      sav: ['money', 'level', 'exp', 'str', 'dep'].map((k) => sav.readInt32LE(SAV[k])),
      dat: [dat.readInt32LE(DAT.money), dat.readInt32LE(DAT.level)],
    };
  };
  const want = { sav: [9999999, 42, 777, 999, 999], dat: [9999999, 42] };
  for (const [i, key] of ['Enter', ' '].entries()) {
    await h.page.keyboard.press(key);
    assert.deepEqual(saved(await h.waitDownloads(2, 2 * i)), want, `saved with ${JSON.stringify(key)}`);
    assert.deepEqual(await h.page.evaluate(() => [document.getElementById('toast').textContent, document.getElementById('toast').className]),
      [SAVED_NOTICE, 'toast show']);
    assert.deepEqual(await h.page.evaluate(focusShown), shown('saveBtn'), 'focus stays on the save control');
  }
  assert.equal(h.downloads.length, 4, 'one pair for each press');

  await h.page.keyboard.press('Tab');
  assert.deepEqual(await h.page.evaluate(focusShown), { at: 'body' }, 'the save control is the last stop');
}));

test('a pointer click shows no ring; the ring is for keyboard focus alone', () => withPage(async (h) => {
  h.page.on('filechooser', () => {});
  await h.choose([{ name: 'Key.sav', bytes: KEY_SAV }]);
  const CLICKED = [['#dropZone', 'dropZone'], ['.btn-preset', '1만'], ['.btn-max', '\u26A1 전체 MAX (999)'], ['#saveBtn', 'saveBtn']];
  for (const [selector, at] of CLICKED) {
    await Promise.all([selector === '#dropZone' && h.page.waitForEvent('filechooser'), h.page.click(selector)]);
    const got = await h.page.evaluate(focusShown);
    assert.deepEqual([got.at, got.keyboard, got.ring.outline?.split(' ')[0]], [at, false, 'none'], selector);
  }
  // Back to the keys, the ring is there again.
  await h.page.keyboard.press('Shift+Tab');
  assert.deepEqual(await h.page.evaluate(focusShown), shown('\u{1F504} 기본값 (50)'));
}));
