// Editing aids: money presets, the two statistic buttons, and each statistic's live bar and number.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, usePage, savFile, datFile, STAT_KEYS } from './lib/harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const withEditor = (fn) => usePage(browser, {}, async (h) => {
  await h.choose([
    { name: 'Key.sav', bytes: savFile({ money: 1, level: 2, cookRep: 3, storeRep: 4, finRep: 5, hp: 6, mp: 7, exp: 8, str: 9, mag: 10, hit: 11, dep: 12 }) },
    { name: 'user.dat', bytes: datFile({ level: 13, money: 14 }) },
  ]);
  await fn(h);
});

const without = (obj, ...keys) => Object.fromEntries(Object.entries(obj).filter(([k]) => !keys.includes(k)));

test('each money preset sets the money and nothing else', () => withEditor(async (h) => {
  const presets = [['1만', '10000'], ['10만', '100000'], ['100만', '1000000'], ['999만', '9999999']];
  const before = await h.values();
  const statsBefore = await h.stats();
  for (const [label, money] of presets) {
    await h.page.getByRole('button', { name: label, exact: true }).click();
    const now = await h.values();
    assert.equal(now.money, money, label);
    assert.deepEqual(without(now, 'money'), without(before, 'money'), `${label} touches nothing else`);
  }
  assert.deepEqual(await h.stats(), statsBefore);
}));

test('MAX sets every statistic to 999 with full bars, the default button to 50, and neither touches other inputs', () => withEditor(async (h) => {
  const before = without(await h.values(), ...STAT_KEYS);
  const all = (value, bar) => Object.fromEntries(STAT_KEYS.map((k) => [k, { value, bar, num: value }]));

  await h.page.getByRole('button', { name: '\u26A1 \uC804\uCCB4 MAX (999)' }).click();
  assert.deepEqual(await h.stats(), all('999', 'width: 100%'));
  assert.deepEqual(without(await h.values(), ...STAT_KEYS), before);

  await h.page.getByRole('button', { name: '\u{1F504} \uAE30\uBCF8\uAC12 (50)' }).click();
  assert.deepEqual(await h.stats(), all('50', 'width: 5.005005005005005%'));
  assert.deepEqual(without(await h.values(), ...STAT_KEYS), before);
}));

// What is typed, the bar's width as written, and the number shown.
const TYPED = [
  ['1500', 'width: 100%', '1500'],
  ['999', 'width: 100%', '999'],
  ['998', 'width: 99.8998998998999%', '998'],
  ['500', 'width: 50.050050050050054%', '500'],
  ['50', 'width: 5.005005005005005%', '50'],
  ['12.7', 'width: 1.2012012012012012%', '12'],
  ['1e3', 'width: 0.10010010010010009%', '1'],
  ['0', 'width: 0%', '0'],
  ['', 'width: 0%', '0'],
  ['.5', 'width: 0%', '0'],
  ['-5', 'width: 0%', '-5'],
  ['-3.9', 'width: 0%', '-3'],
];

test('a statistic\'s bar and number follow each input event of its own input', () => withEditor(async (h) => {
  for (const [i, [typed, bar, num]] of TYPED.entries()) {
    const key = STAT_KEYS[i % STAT_KEYS.length];
    const others = without(await h.stats(), key);
    await h.page.fill(`#${key}`, typed);
    const now = await h.stats();
    assert.deepEqual(now[key], { value: typed, bar, num }, `${key} <- ${JSON.stringify(typed)}`);
    assert.deepEqual(without(now, key), others, `only ${key} is redrawn`);
  }
}));

test('keystrokes and spinner steps redraw the bar; the drawn width is the written share of the track', () => withEditor(async (h) => {
  const str = h.page.locator('#str');
  await str.fill('');
  await str.pressSequentially('500');
  await str.press('ArrowUp');
  assert.deepEqual((await h.stats()).str, { value: '501', bar: 'width: 50.150150150150154%', num: '501' });
  await str.press('ArrowDown');
  const drawn = await h.page.evaluate(() => {
    const bar = document.getElementById('str_bar');
    for (const a of bar.getAnimations()) a.finish();
    return { bar: bar.getBoundingClientRect().width, track: bar.parentElement.clientWidth };
  });
  assert.ok(Math.abs(drawn.bar - drawn.track * 500 / 999) < 0.5, JSON.stringify(drawn));
}));

test('the other inputs redraw nothing, and the helpers ignore ids that are not there', () => withEditor(async (h) => {
  const before = await h.stats();
  for (const id of ['money', 'level', 'cookRep', 'hp']) await h.page.fill(`#${id}`, '777');
  assert.deepEqual(await h.stats(), before);
  const result = await h.page.evaluate(() => [updateStatBar('nope'), setVal('nope', 5)]);
  assert.deepEqual(result, [undefined, undefined]);
}));
