// Saving: what each download holds and is called, in which order, what short files do, and the notice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, usePage, savFile, datFile, SAV, DAT, STAT_KEYS, SAVED_NOTICE,
} from './lib/harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const withPage = (fn) => usePage(browser, {}, fn);

const LOADED_SAV = savFile({ money: 1, level: 2, cookRep: 3, storeRep: 4, finRep: 5, hp: 6, mp: 7, exp: 8, str: 9, mag: 10, hit: 11, dep: 12 }, 1000);
const LOADED_DAT = datFile({ stage: 21, level: 22, money: 23, score: 24 }, 64);

const wrap = (n) => Number(BigInt.asIntN(32, BigInt(n)));

// What a save must produce: the loaded bytes with the given integers in the given fields.
function expected(loaded, offsets, ints) {
  const b = Buffer.from(loaded);
  for (const [name, n] of Object.entries(ints)) b.writeInt32LE(wrap(n), offsets[name]);
  return b;
}

const EDITS = {
  money: '123456', level: '12', cookRep: '-7', storeRep: '8', finRep: '9', hp: '100', mp: '200', exp: '300',
  str: '31', mag: '32', hit: '33', dep: '34',
};
const EDIT_INTS = Object.fromEntries(Object.entries(EDITS).map(([k, v]) => [k, Number(v)]));

async function fillAll(h, values) {
  for (const [id, v] of Object.entries(values)) await h.page.fill(`#${id}`, v);
}

async function toast(h) {
  return h.page.evaluate(() => {
    const t = document.getElementById('toast');
    return { text: t.textContent, className: t.className };
  });
}

test('both held: .sav then .dat, under the loaded names, loaded bytes except the mapped fields', () => withPage(async (h) => {
  await h.choose([{ name: 'Key.sav', bytes: LOADED_SAV }, { name: 'user.dat', bytes: LOADED_DAT }]);
  await fillAll(h, EDITS);
  const { files, handed } = await h.save(2);

  assert.deepEqual(handed.map((x) => [x.type, x.size]), [['application/octet-stream', 1000], ['application/octet-stream', 64]]);
  assert.deepEqual(files.map((f) => f.name), ['Key.sav', 'user.dat'], 'handed out .sav first, under the loaded names');
  assert.deepEqual(files[0].bytes, expected(LOADED_SAV, SAV, EDIT_INTS));
  assert.deepEqual(files[1].bytes, expected(LOADED_DAT, DAT, { money: EDIT_INTS.money, level: EDIT_INTS.level }));
  assert.deepEqual(await toast(h), { text: SAVED_NOTICE, className: 'toast show' });
}));

// The download name is the loaded name exactly, whatever its case or script.
const NAMES = [
  ['choose', 'KEY.SAV', 'USER.DAT'],
  ['drop', '\uC138\uC774\uBE0C \uD30C\uC77C.sav', 'Save.Dat'],
  ['choose', 'slot2.Sav', '\uC720\uC800.dat'],
];
for (const [way, savName, datName] of NAMES) {
  test(`download names are the loaded names: ${savName}, ${datName}`, () => withPage(async (h) => {
    await h.load(way === 'drop' ? 'drop' : 'input', [{ name: datName, bytes: LOADED_DAT }, { name: savName, bytes: LOADED_SAV }]);
    const { files } = await h.save(2);
    assert.deepEqual(files.map((f) => f.name), [savName, datName]);
  }));
}

test('only user.dat held: one download in which only the money and the level can differ', () => withPage(async (h) => {
  await h.choose([{ name: 'user.dat', bytes: LOADED_DAT }]);
  await fillAll(h, EDITS);
  const { files } = await h.save(1);
  assert.equal(files[0].name, 'user.dat');
  assert.deepEqual(files[0].bytes, expected(LOADED_DAT, DAT, { money: 123456, level: 12 }));
}));

test('only Key.sav held: one download, no user.dat', () => withPage(async (h) => {
  await h.choose([{ name: 'Key.sav', bytes: LOADED_SAV }]);
  await fillAll(h, EDITS);
  const { files } = await h.save(1);
  assert.equal(files[0].name, 'Key.sav');
  assert.deepEqual(files[0].bytes, expected(LOADED_SAV, SAV, EDIT_INTS));
}));

// Input texts and the integers a save must write for them: fallbacks, fractions and wrap-around.
const ROUNDS = [
  {
    name: 'empty inputs fall back, the level to 1',
    texts: { money: '', level: '', cookRep: '', storeRep: '', finRep: '', hp: '', mp: '', exp: '', str: '', mag: '', hit: '', dep: '' },
    ints: { money: 0, level: 1, cookRep: 0, storeRep: 0, finRep: 0, hp: 0, mp: 0, exp: 0, str: 0, mag: 0, hit: 0, dep: 0 },
  },
  {
    name: 'zeros fall back, the level to 1',
    texts: { money: '0', level: '0', cookRep: '-0', storeRep: '0', finRep: '0', hp: '0', mp: '0', exp: '0', str: '0', mag: '0', hit: '0', dep: '0' },
    ints: { money: 0, level: 1, cookRep: 0, storeRep: 0, finRep: 0, hp: 0, mp: 0, exp: 0, str: 0, mag: 0, hit: 0, dep: 0 },
  },
  {
    name: 'values beyond min and max are written as typed, beyond 32 bits they wrap',
    texts: { money: '4294967296', level: '150', cookRep: '2147483648', storeRep: '-2147483649', finRep: '9999999', hp: '-1', mp: '2147483647', exp: '-2147483648', str: '1500', mag: '-5', hit: '99999', dep: '999' },
    ints: { money: 0, level: 150, cookRep: -2147483648, storeRep: 2147483647, finRep: 9999999, hp: -1, mp: 2147483647, exp: -2147483648, str: 1500, mag: -5, hit: 99999, dep: 999 },
  },
  {
    name: 'only the leading integer counts',
    texts: { money: '12.7', level: '-5', cookRep: '-3.9', storeRep: '1e3', finRep: '.5', hp: '0.9', mp: '007', exp: '-0.5', str: '2.5e2', mag: '1E3', hit: '-.5', dep: '42.0' },
    ints: { money: 12, level: -5, cookRep: -3, storeRep: 1, finRep: 0, hp: 0, mp: 7, exp: 0, str: 2, mag: 1, hit: 0, dep: 42 },
  },
  {
    name: 'a level that reads as no integer or 0 is 1',
    texts: { ...EDITS, level: '0.9' },
    ints: { ...EDIT_INTS, level: 1 },
  },
  {
    name: 'text a number input does not accept reads as empty',
    texts: { ...EDITS, money: 'abc', level: '1e400', str: ' 5' },
    ints: { ...EDIT_INTS, money: 0, level: 1, str: 0 },
  },
];

test('each save writes each input\'s integer, its fallback, or its 32-bit wrap, and changes no input', () => withPage(async (h) => {
  await h.choose([{ name: 'Key.sav', bytes: LOADED_SAV }, { name: 'user.dat', bytes: LOADED_DAT }]);
  for (const r of ROUNDS) {
    await h.setInputs(r.texts);
    const shown = await h.values();
    const { files } = await h.save(2);
    assert.deepEqual(files[0].bytes, expected(LOADED_SAV, SAV, r.ints), `${r.name}: Key.sav`);
    assert.deepEqual(files[1].bytes, expected(LOADED_DAT, DAT, { money: r.ints.money, level: r.ints.level }), `${r.name}: user.dat`);
    assert.deepEqual(await h.values(), shown, `${r.name}: the inputs are left as they were`);
  }
}));

test('every save starts from the loaded bytes: two saves with the same inputs are identical', () => withPage(async (h) => {
  await h.drop([{ name: 'Key.sav', bytes: LOADED_SAV }, { name: 'user.dat', bytes: LOADED_DAT }]);
  await fillAll(h, EDITS);
  const first = await h.save(2);
  await h.page.fill('#money', '5');
  await h.page.fill('#str', '6');
  await h.save(2);
  await fillAll(h, { money: EDITS.money, str: EDITS.str });
  const third = await h.save(2);
  const content = (files) => files.map((f) => ({ name: f.name, bytes: f.bytes }));
  assert.deepEqual(content(third.files), content(first.files));
  const held = await h.page.evaluate(() => [Array.from(savData), Array.from(datData)]);
  assert.deepEqual(held, [Array.from(LOADED_SAV), Array.from(LOADED_DAT)], 'the held bytes are never written');
}));

for (const length of [16, 19]) {
  test(`a user.dat of ${length} bytes: the Key.sav copy is handed out, no user.dat, no notice`, () => withPage(async (h) => {
    await h.choose([{ name: 'Key.sav', bytes: LOADED_SAV }, { name: 'user.dat', bytes: LOADED_DAT.subarray(0, length) }]);
    await fillAll(h, EDITS);
    const { files } = await h.save(1);
    assert.equal(files[0].name, 'Key.sav');
    assert.deepEqual(files[0].bytes, expected(LOADED_SAV, SAV, EDIT_INTS));
    await h.page.clock.runFor(3000);
    assert.equal(h.downloads.length, 1);
    assert.deepEqual(await toast(h), { text: '', className: 'toast' });
  }));
}

test('a Key.sav of 707 bytes, taken while the editor is shown: nothing is handed out and no notice shows', () => withPage(async (h) => {
  await h.choose([{ name: 'user.dat', bytes: LOADED_DAT }]);
  await h.choose([{ name: 'Key.sav', bytes: LOADED_SAV.subarray(0, 707) }]);
  await h.save(0);
  await h.page.clock.runFor(3000);
  assert.equal(h.downloads.length, 0);
  assert.deepEqual(await toast(h), { text: '', className: 'toast' });
}));

test('each object URL is revoked 1000 ms after its download starts', () => withPage(async (h) => {
  await h.choose([{ name: 'Key.sav', bytes: LOADED_SAV }, { name: 'user.dat', bytes: LOADED_DAT }]);
  const { handed } = await h.save(2);
  const revoked = () => h.page.evaluate(() => window.__urls.revoked.map((r) => r.url));
  await h.page.clock.runFor(999);
  assert.deepEqual(await revoked(), []);
  await h.page.clock.runFor(1);
  assert.deepEqual(await revoked(), handed.map((x) => x.url));
}));

test('the notice shows for 2800 ms; a second one within that time leaves when the first one\'s time is up', () => withPage(async (h) => {
  await h.choose([{ name: 'user.dat', bytes: LOADED_DAT }]);
  const hidden = { text: SAVED_NOTICE, className: 'toast' };
  const shown = { text: SAVED_NOTICE, className: 'toast show' };

  await h.save(1);
  assert.deepEqual(await toast(h), shown);
  await h.page.clock.runFor(2799);
  assert.deepEqual(await toast(h), shown);
  await h.page.clock.runFor(1);
  assert.deepEqual(await toast(h), hidden);

  await h.save(1);
  await h.page.clock.runFor(1500);
  await h.save(1);
  assert.deepEqual(await toast(h), shown);
  await h.page.clock.runFor(1299);
  assert.deepEqual(await toast(h), shown);
  await h.page.clock.runFor(1);
  assert.deepEqual(await toast(h), hidden, 'gone when the first notice\'s 2800 ms are up');
  await h.page.clock.runFor(1500);
  assert.deepEqual(await toast(h), hidden);
}));

test('the notice rests below the window, slides up to 30px above its bottom edge, and stays on one line', () => withPage(async (h) => {
  const box = async () => h.page.evaluate(() => {
    const t = document.getElementById('toast');
    for (const a of t.getAnimations()) a.finish();
    const r = t.getBoundingClientRect();
    return { bottom: r.bottom, centre: r.left + r.width / 2, height: r.height, width: r.width };
  });
  await h.page.evaluate(() => showToast('x'));
  const one = await box();
  assert.deepEqual([one.bottom, one.centre], [570, 400]);
  await h.page.clock.runFor(2800);
  const down = await box();
  assert.deepEqual([down.bottom, down.centre], [650, 400]);
  await h.page.evaluate(() => showToast('\uAE34 \uC54C\uB9BC '.repeat(60)));
  const long = await box();
  assert.equal(long.height, one.height, 'a long notice does not wrap');
  assert.ok(long.width > 800, 'a long notice runs past the window instead');
}));
