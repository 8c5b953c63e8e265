// The two field accessors and the field maps, exercised inside the served page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, SAV, DAT } from './lib/harness.mjs';

let browser;
let h;
before(async () => {
  browser = await launchBrowser();
  h = await openPage(browser, { clock: false });
});
after(async () => {
  await h?.close();
  await browser?.close();
});

// Value handed to writeI32, the four bytes it must leave, and what readI32 gives back.
const WRITES = [
  [9999999, '7f969800', 9999999],
  [50, '32000000', 50],
  [999, 'e7030000', 999],
  [-1, 'ffffffff', -1],
  [0, '00000000', 0],
  [2147483647, 'ffffff7f', 2147483647],
  [-2147483648, '00000080', -2147483648],
  [2147483648, '00000080', -2147483648],
  [-2147483649, 'ffffff7f', 2147483647],
  [4294967296, '00000000', 0],
  [4294967297, '01000000', 1],
  [-4294967296, '00000000', 0],
  [1e20, '00001063', 1661992960],
  [12.7, '0c000000', 12],
  [-3.9, 'fdffffff', -3],
  [2147483648.9, '00000080', -2147483648],
  ['NaN', '00000000', 0],
  ['Infinity', '00000000', 0],
  ['-Infinity', '00000000', 0],
];

test('writeI32 stores little-endian two\'s complement, wraps modulo 2^32, and readI32 reads it back', async () => {
  const got = await h.page.evaluate((cases) => cases.map(([v]) => {
    const val = typeof v === 'string' ? Number(v) : v;
    const buf = new Uint8Array(12).fill(0xaa);
    writeI32(buf, 4, val);
    return { bytes: Array.from(buf), back: readI32(buf, 4), length: buf.length };
  }), WRITES);
  WRITES.forEach(([v, hex, back], i) => {
    const { bytes, length, back: read } = got[i];
    assert.equal(Buffer.from(bytes.slice(4, 8)).toString('hex'), hex, `bytes of ${v}`);
    assert.deepEqual(bytes.slice(0, 4).concat(bytes.slice(8)), Array(8).fill(0xaa), `neighbours of ${v}`);
    assert.equal(length, 12);
    assert.equal(read, back, `read back of ${v}`);
  });
});

test('readI32 reads any four bytes as a signed little-endian integer', async () => {
  const cases = [
    ['ffffffff', -1],
    ['00000080', -2147483648],
    ['ffffff7f', 2147483647],
    ['01020304', 0x04030201],
    ['feffffff', -2],
  ];
  const got = await h.page.evaluate((list) => list.map(([hex]) => {
    const buf = new Uint8Array(6);
    for (let i = 0; i < 4; i++) buf[2 + i] = parseInt(hex.slice(i * 2, i * 2 + 2), 16);
    return readI32(buf, 2);
  }), cases);
  assert.deepEqual(got, cases.map(([, v]) => v));
});

test('a field that does not lie wholly inside the buffer fails with a range error and writes nothing', async () => {
  const got = await h.page.evaluate(() => {
    const attempt = (fn) => { try { return { ok: fn() }; } catch (e) { return { error: e.name }; } };
    const buf = new Uint8Array(8).fill(0x11);
    return {
      readLast: attempt(() => readI32(buf, 4)),
      readPast: attempt(() => readI32(buf, 5)),
      readFar: attempt(() => readI32(buf, 8)),
      writeLast: attempt(() => { writeI32(buf, 4, 0x01020304); return Array.from(buf); }),
      writePast: attempt(() => writeI32(buf, 5, -1)),
      after: Array.from(buf),
      empty: attempt(() => readI32(new Uint8Array(0), 0)),
    };
  });
  assert.deepEqual(got.readLast, { ok: 0x11111111 });
  assert.deepEqual(got.readPast, { error: 'RangeError' });
  assert.deepEqual(got.readFar, { error: 'RangeError' });
  assert.deepEqual(got.writeLast.ok, [0x11, 0x11, 0x11, 0x11, 4, 3, 2, 1]);
  assert.deepEqual(got.writePast, { error: 'RangeError' });
  assert.deepEqual(got.after, [0x11, 0x11, 0x11, 0x11, 4, 3, 2, 1], 'a failed write leaves the buffer as it was');
  assert.deepEqual(got.empty, { error: 'RangeError' });
});

test('the page names the offsets and the statistics as the save formats place them', async () => {
  const got = await h.page.evaluate(() => ({
    sav: {
      money: SAV_MONEY_OFF, cookRep: SAV_COOK_REP_OFF, storeRep: SAV_STORE_REP_OFF, finRep: SAV_FIN_REP_OFF,
      hp: SAV_HP_OFF, mp: SAV_MP_OFF, exp: SAV_EXP_OFF, level: SAV_LEVEL_REAL_OFF,
    },
    dat: { stage: DAT_STAGE_OFF, level: DAT_LEVEL_OFF, money: DAT_MONEY_OFF, score: DAT_SCORE_OFF },
    stats: STATS.map((s) => ({ ...s, label: Array.from(s.label).map((c) => c.codePointAt(0).toString(16)) })),
    names: ['readI32', 'writeI32', 'handleFiles', 'loadValues', 'setVal', 'setMoney', 'maxAllStats',
      'resetAllStats', 'updateStatBar', 'saveFiles', 'downloadBuf', 'showToast']
      .filter((n) => typeof window[n] !== 'function'),
    vars: [savData, datData, savFileName, datFileName],
  }));
  const { str, mag, hit, dep, ...savFields } = SAV;
  assert.deepEqual(got.sav, savFields);
  assert.deepEqual(got.dat, DAT);
  const cps = (s) => Array.from(s).map((c) => c.codePointAt(0).toString(16));
  assert.deepEqual(got.stats, [
    { label: cps('\u{1F4AA} Str (\uD798)'), key: 'str', offset: str },
    { label: cps('\u{1F52E} Mag (\uB9C8\uBC95)'), key: 'mag', offset: mag },
    { label: cps('\u{1F3AF} Hit (\uBA85\uC911)'), key: 'hit', offset: hit },
    { label: cps('\u{1F6E1} Dep (\uBC29\uC5B4)'), key: 'dep', offset: dep },
  ]);
  assert.deepEqual(got.names, [], 'functions missing from the page');
  assert.deepEqual(got.vars, [null, null, 'Key.sav', 'user.dat']);
});
