// The page for screen-reader users: axe-core finds nothing in any state of the page, and Chromium's
// accessibility tree names each control by its visible label, exposes the statistic bars by their
// values, and carries the file tabs' states and the notice in polite live regions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, usePage, savFile, datFile, ALL_IDS, LOADED, NOT_LOADED, SAVED_NOTICE,
} from './lib/harness.mjs';
import { axeViolations, axNode, axTree } from './lib/access.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const withPage = (fn) => usePage(browser, {}, fn);

const SAV = { name: 'Key.sav', bytes: savFile({ money: 1234567, level: 7, str: 1500, mag: -5, hit: 0, dep: 500 }) };
const DAT = { name: 'user.dat', bytes: datFile({ level: 42, money: 7654321 }) };

const toast = (h) => h.page.evaluate(() => document.getElementById('toast').className);

const STATES = [
  { name: 'at start', enter: async () => {} },
  { name: 'with Key.sav alone', enter: (h) => h.choose([SAV]) },
  { name: 'with user.dat alone', enter: (h) => h.choose([DAT]) },
  { name: 'with both files', enter: (h) => h.choose([SAV, DAT]) },
  {
    name: 'while the save notice shows',
    enter: async (h) => { await h.choose([SAV, DAT]); await h.save(2); },
    after: async (h) => assert.equal(await toast(h), 'toast show', 'the notice was in view throughout'),
  },
];

for (const s of STATES) {
  test(`axe-core finds no violation ${s.name}`, () => withPage(async (h) => {
    await s.enter(h);
    assert.deepEqual(await axeViolations(h.page), []);
    await s.after?.(h);
  }));
}

test('one main landmark after the banner, and headings from level 1 down without a gap', () => withPage(async (h) => {
  await h.choose([SAV, DAT]);
  const tree = await axTree(h.page);
  assert.deepEqual(tree.filter((n) => ['banner', 'main', 'contentinfo', 'navigation', 'complementary', 'region'].includes(n.role)).map((n) => n.role),
    ['banner', 'main']);
  assert.deepEqual(tree.filter((n) => n.role === 'heading').map((n) => [n.props.level, n.name]), [
    [1, '\u{1F36A} 누리담1 치트 에디터'],
    [2, '\u{1F4B0} 돈 & 기본 정보'],
    [2, '\u{1F469}\u200D\u{1F373} 캐릭터 능력치'],
  ]);
}));

test('the drop zone is one button that says what it does; the file input behind it is out of the tree', () => withPage(async (h) => {
  const zone = await axNode(h.page, '#dropZone');
  assert.deepEqual([zone.role, zone.name, zone.props.focusable],
    ['button', '.sav / .dat 파일 선택 클릭하거나 파일을 여기로 드래그하세요 두 파일 동시에 선택 가능', true]);
  assert.equal((await axNode(h.page, '#fileInput')).ignored, true);
}));

test('every input is named by the visible label of its row, and the hints describe money and level', () => withPage(async (h) => {
  await h.choose([SAV, DAT]);
  // The label a sighted user reads beside each input: the row's label, without a statistic's number.
  const labels = await h.page.evaluate((ids) => ids.map((id) => {
    const row = document.getElementById(id).closest('.field-row, .stat-row');
    return row.querySelector('.field-label, .stat-label').firstChild.textContent.trim();
  }), ALL_IDS);
  assert.equal(new Set(labels).size, ALL_IDS.length, 'twelve different labels');
  for (const [i, id] of ALL_IDS.entries()) {
    const node = await axNode(h.page, `#${id}`);
    assert.deepEqual([node.role, node.name], ['spinbutton', labels[i]], id);
  }
  assert.equal((await axNode(h.page, '#money')).description, '최대 999만');
  assert.equal((await axNode(h.page, '#level')).description, '1~99');
  const presets = await axNode(h.page, '.btn-row');
  assert.deepEqual([presets.role, presets.name], ['group', labels[0]], 'the money presets are grouped under the money label');
  const save = await axNode(h.page, '#saveBtn');
  assert.deepEqual([save.role, save.name, save.props.focusable], ['button', '\u{1F4BE} 수정된 파일 저장하기', true]);
}));

// What each statistic's input holds, and what its bar must then say: the value of the share it
// draws (0 to 999), and the number shown beside it as text.
const METERS = [
  ['loaded 1500', null, 'str', 999, '1500'],
  ['loaded -5', null, 'mag', 0, '-5'],
  ['loaded 0', null, 'hit', 0, '0'],
  ['loaded 500', null, 'dep', 500, '500'],
  ['typed 12.7', (h) => h.page.fill('#str', '12.7'), 'str', 12, '12'],
  ['cleared', (h) => h.page.fill('#mag', ''), 'mag', 0, '0'],
  ['MAX', (h) => h.page.click('.btn-max'), 'hit', 999, '999'],
  ['default', (h) => h.page.click('.btn-max + .btn-preset'), 'dep', 50, '50'],
];

test('each statistic bar is a meter named by its label that says its value, and follows every change', () => withPage(async (h) => {
  await h.choose([SAV, DAT]);
  for (const [label, act, key, now, text] of METERS) {
    if (act) await act(h);
    const node = await axNode(h.page, `#${key}_track`);
    const valuetext = await h.page.evaluate((k) => document.getElementById(k + '_track').getAttribute('aria-valuetext'), key);
    assert.deepEqual([node.role, node.props.valuemin, node.props.valuemax, node.value, valuetext], ['meter', 0, 999, now, text], `${label}: ${key}`);
    assert.equal(node.name, (await axNode(h.page, `#${key}`)).name, `${label}: the bar and the input share the label`);
  }
  // The number beside each label stays out of the tree: the meter says it, once.
  for (const key of ['str', 'mag', 'hit', 'dep']) assert.equal((await axNode(h.page, `#${key}_val`)).ignored, true, key);
}));

test('the file tabs and the notice are polite live regions that carry the load\'s result and the save\'s', () => withPage(async (h) => {
  const region = async (sel) => {
    const n = await axNode(h.page, sel);
    const text = await h.page.evaluate((s) => document.querySelector(s).textContent, sel);
    return [n.role, n.props.live, n.props.atomic, text];
  };
  assert.deepEqual(await region('#tabSav'), ['status', 'polite', true, `.sav 파일${NOT_LOADED}`]);
  assert.deepEqual(await region('#tabDat'), ['status', 'polite', true, `.dat 파일${NOT_LOADED}`]);
  await h.choose([SAV]);
  assert.deepEqual(await region('#tabSav'), ['status', 'polite', true, `.sav 파일${LOADED}`]);
  assert.deepEqual(await region('#tabDat'), ['status', 'polite', true, `.dat 파일${NOT_LOADED}`]);
  assert.deepEqual(await region('#toast'), ['status', 'polite', true, '']);
  await h.save(1);
  assert.deepEqual(await region('#toast'), ['status', 'polite', true, SAVED_NOTICE]);
}));
