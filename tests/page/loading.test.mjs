// Loading: which file lands in which slot, which input shows which field, and what short files do.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, usePage, savFile, datFile, LOADED, NOT_LOADED, STAT_KEYS,
} from './lib/harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const withPage = (fn) => usePage(browser, {}, fn);

const SAV_VALUES = {
  money: 1234567, cookRep: 11, storeRep: -22, finRep: 33, hp: 44, mp: 55, exp: 66, level: 7,
  str: 101, mag: 202, hit: 303, dep: 404,
};
const DAT_VALUES = { stage: 9, level: 42, money: 7654321, score: 8 };
const sav = (name = 'Key.sav', length = 708, values = SAV_VALUES) => ({ name, bytes: savFile(values, length) });
const dat = (name = 'user.dat', length = 32, values = DAT_VALUES) => ({ name, bytes: datFile(values, length) });
const other = (name) => ({ name, bytes: savFile({ money: 999, level: 99, str: 1 }, 800, 3) });

const EMPTY = {
  money: '', level: '', cookRep: '', storeRep: '', finRep: '', hp: '', mp: '', exp: '',
  str: null, mag: null, hit: null, dep: null,
};
const FROM_SAV = {
  money: '1234567', level: '7', cookRep: '11', storeRep: '-22', finRep: '33', hp: '44', mp: '55', exp: '66',
  str: '101', mag: '202', hit: '303', dep: '404',
};
const FROM_DAT_ONLY = {
  ...EMPTY, money: '7654321', level: '42', str: '50', mag: '50', hit: '50', dep: '50',
};
const FROM_BOTH = { ...FROM_SAV, level: '42' };

const width = (v) => `width: ${Math.max(0, Math.min(v / 999 * 100, 100))}%`;

// Each statistic's bar and number must follow the value its input shows.
async function assertShown(h, expected, label) {
  assert.deepEqual(await h.values(), expected, `${label}: inputs`);
  const stats = await h.stats();
  for (const k of STAT_KEYS) {
    if (expected[k] === null) continue;
    const v = Number(expected[k]);
    assert.deepEqual(stats[k], { value: expected[k], bar: width(v), num: String(v) }, `${label}: ${k} row`);
  }
}

function tabs(savLoaded, datLoaded) {
  return {
    savStatus: savLoaded ? LOADED : NOT_LOADED,
    datStatus: datLoaded ? LOADED : NOT_LOADED,
    tabSav: savLoaded ? 'file-tab loaded' : 'file-tab',
    tabDat: datLoaded ? 'file-tab loaded' : 'file-tab',
  };
}
const EDITING = { editor: 'editor-section visible', editorDisplay: 'block', saveStyle: '', rows: 4 };
const HIDDEN = { editor: 'editor-section', editorDisplay: 'none', saveStyle: 'pointer-events:none;opacity:0.4' };

const LOADS = [
  { name: 'Key.sav alone', steps: [[sav()]], shown: FROM_SAV, tabs: tabs(true, false) },
  { name: 'user.dat alone', steps: [[dat()]], shown: FROM_DAT_ONLY, tabs: tabs(false, true) },
  { name: 'both in one choice, .sav first', steps: [[sav(), dat()]], shown: FROM_BOTH, tabs: tabs(true, true) },
  { name: 'both in one choice, .dat first', steps: [[dat(), sav()]], shown: FROM_BOTH, tabs: tabs(true, true) },
  { name: 'user.dat, then Key.sav', steps: [[dat()], [sav()]], shown: FROM_BOTH, tabs: tabs(true, true) },
  { name: 'Key.sav, then user.dat', steps: [[sav()], [dat()]], shown: FROM_BOTH, tabs: tabs(true, true) },
  {
    name: 'kind by the lower-cased ending alone',
    steps: [[sav('KEY.SAV'), dat('Save.Dat'), other('Key.sav.bak'), other('user.dat.old'), other('notes.txt'), other('sav'), other('dat')]],
    shown: FROM_BOTH, tabs: tabs(true, true),
  },
  { name: 'two .sav files: the later one is held', steps: [[other('Old.sav'), sav('New.sav')]], shown: FROM_SAV, tabs: tabs(true, false) },
  { name: 'a Korean name', steps: [[sav('\uC138\uC774\uBE0C \uD30C\uC77C.sav')]], shown: FROM_SAV, tabs: tabs(true, false) },
];

for (const way of ['input', 'drop']) {
  for (const c of LOADS) {
    test(`load through the ${way}: ${c.name}`, () => withPage(async (h) => {
      for (const step of c.steps) await h.load(way, step);
      await assertShown(h, c.shown, c.name);
      assert.deepEqual(await h.state(), { ...c.tabs, ...EDITING });
      const held = await h.page.evaluate(() => [savData && savData.length, datData && datData.length]);
      const last = (ext) => c.steps.flat().filter((f) => f.name.toLowerCase().endsWith(ext)).at(-1);
      assert.deepEqual(held, [last('.sav')?.bytes.length ?? null, last('.dat')?.bytes.length ?? null]);
      const names = await h.page.evaluate(() => [savFileName, datFileName]);
      assert.deepEqual(names, [last('.sav')?.name ?? 'Key.sav', last('.dat')?.name ?? 'user.dat']);
    }));
  }

  test(`through the ${way}: a choice with no matching file changes nothing before a load and resets edits after`, () => withPage(async (h) => {
    const initial = await h.state();
    await h.load(way, way === 'drop' ? [] : [other('readme.txt')]);
    assert.deepEqual(await h.state(), initial);
    assert.deepEqual(await h.values(), EMPTY);

    await h.load(way, [sav(), dat()]);
    const edited = Object.fromEntries(Object.keys(FROM_BOTH).map((k) => [k, '1']));
    await h.setInputs(edited);
    await h.page.evaluate(() => updateStatBar('str'));
    await h.load(way, [other('readme.txt')]);
    await assertShown(h, FROM_BOTH, 'after an unmatched choice');
  }));
}

test('the drop zone accepts drags, marks them, and a drop runs the load once without filling the file input', () => withPage(async (h) => {
  const seen = await h.drop([sav()]);
  assert.deepEqual(seen, { overAccepted: true, dragDuringOver: true, dropAccepted: true, dragAfterDrop: false });
  const after = await h.page.evaluate(() => ({ calls: window.__pending.length, inputFiles: document.getElementById('fileInput').files.length }));
  assert.deepEqual(after, { calls: 1, inputFiles: 0 });

  const leave = await h.page.evaluate(() => {
    const zone = document.getElementById('dropZone');
    zone.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true }));
    const during = zone.className;
    zone.dispatchEvent(new DragEvent('dragleave', { bubbles: true }));
    return [during, zone.className];
  });
  assert.deepEqual(leave, ['upload-zone drag', 'upload-zone']);
}));

test('the file input keeps its selection after a load', () => withPage(async (h) => {
  await h.choose([sav(), dat()]);
  const names = await h.page.evaluate(() => Array.from(document.getElementById('fileInput').files, (f) => f.name));
  assert.deepEqual(names, ['Key.sav', 'user.dat']);
}));

const partial = (values, keys) => ({ ...EMPTY, ...Object.fromEntries(keys.map((k) => [k, values[k]])) });
const ROWS_OF_50 = { str: '50', mag: '50', hit: '50', dep: '50' };

// First loads of short files: how far the fill gets, and whether the editor appears.
const SHORT = [
  { name: 'Key.sav of 708 bytes', files: [sav('Key.sav', 708)], shown: FROM_SAV, tabs: tabs(true, false), editing: true },
  {
    name: 'Key.sav of 707 bytes: Dep does not fit',
    files: [sav('Key.sav', 707)],
    shown: { ...FROM_SAV, dep: '50' }, tabs: tabs(true, false), editing: false,
  },
  {
    name: 'Key.sav of 400 bytes: only the money fits',
    files: [sav('Key.sav', 400)],
    shown: { ...partial(FROM_SAV, ['money']), ...ROWS_OF_50 }, tabs: tabs(true, false), editing: false,
  },
  { name: 'Key.sav of 331 bytes', files: [sav('Key.sav', 331)], shown: { ...EMPTY, ...ROWS_OF_50 }, tabs: tabs(true, false), editing: false },
  { name: 'empty Key.sav', files: [sav('Key.sav', 0)], shown: { ...EMPTY, ...ROWS_OF_50 }, tabs: tabs(true, false), editing: false },
  { name: 'user.dat of 20 bytes alone', files: [dat('user.dat', 20)], shown: FROM_DAT_ONLY, tabs: tabs(false, true), editing: true },
  { name: 'user.dat of 19 bytes alone', files: [dat('user.dat', 19)], shown: { ...EMPTY, ...ROWS_OF_50 }, tabs: tabs(false, true), editing: false },
  { name: 'user.dat of 16 bytes alone', files: [dat('user.dat', 16)], shown: { ...EMPTY, ...ROWS_OF_50 }, tabs: tabs(false, true), editing: false },
  { name: 'user.dat of 16 bytes beside Key.sav', files: [dat('user.dat', 16), sav()], shown: FROM_BOTH, tabs: tabs(true, true), editing: true },
  { name: 'user.dat of 15 bytes beside Key.sav', files: [sav(), dat('user.dat', 15)], shown: FROM_SAV, tabs: tabs(true, true), editing: false },
  { name: 'empty user.dat beside Key.sav', files: [sav(), dat('user.dat', 0)], shown: FROM_SAV, tabs: tabs(true, true), editing: false },
];

for (const c of SHORT) {
  test(`first load, ${c.name}`, () => withPage(async (h) => {
    await h.choose(c.files);
    await assertShown(h, c.shown, c.name);
    assert.deepEqual(await h.state(), { ...c.tabs, ...(c.editing ? EDITING : { ...HIDDEN, rows: 4 }) });
  }));
}

test('a short Key.sav taken while the editor is shown stops each fill at Dep until a full one replaces it', () => withPage(async (h) => {
  await h.choose([dat('user.dat', 20)]);
  assert.deepEqual((await h.state()).editor, 'editor-section visible');

  await h.drop([sav('Key.sav', 707)]);
  // The fill stopped at Dep, before the level of user.dat: the level is the one of Key.sav.
  await assertShown(h, { ...FROM_SAV, dep: '50' }, 'after the short Key.sav');
  assert.deepEqual(await h.state(), { ...tabs(true, true), ...EDITING });

  await h.page.fill('#money', '5');
  await h.page.fill('#dep', '6');
  await h.choose([other('notes.txt')]);
  await assertShown(h, { ...FROM_SAV, dep: '6' }, 'a refill fails at the same place');

  await h.choose([sav('Key.sav', 708)]);
  await assertShown(h, FROM_BOTH, 'after a full Key.sav');
}));

test('an unreadable file ends the call: earlier files stay taken, later ones are not looked at, no fill', () => withPage(async (h) => {
  const bytes = Array.from(savFile(SAV_VALUES));
  await h.page.evaluate(async (savBytes) => {
    const unreadable = {
      name: 'broken.sav',
      arrayBuffer: () => Promise.reject(new DOMException('gone', 'NotReadableError')),
    };
    await handleFiles([
      new File([new Uint8Array(savBytes)], 'Key.sav'),
      unreadable,
      new File([new Uint8Array(40)], 'user.dat'),
    ]);
  }, bytes);
  assert.deepEqual(await h.state(), { ...tabs(true, false), ...HIDDEN, rows: 0 });
  assert.deepEqual(await h.values(), EMPTY);
  assert.equal(await h.page.evaluate(() => savFileName), 'Key.sav');
}));
