// Seeded property test of saving: random files of random lengths around and above the minimum
// lengths, random input texts; every handed-out copy keeps the loaded length and every byte outside
// the mapped fields, and each mapped field holds the 32-bit form of its input's integer or fallback.
// Re-run a failure with PAGE_PROPERTY_SEED=<seed printed in the failure>.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openPage, patterned, SAV, DAT, SAV_MIN, DAT_MIN, ALL_IDS, SAVED_NOTICE, fieldBytes,
} from './lib/harness.mjs';

const SEED = Number(process.env.PAGE_PROPERTY_SEED ?? 0x7a5f0123) >>> 0;
const RUNS = Number(process.env.PAGE_PROPERTY_RUNS ?? 20);

// mulberry32: small, fast, and the same sequence on every machine for a given seed.
function prng(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (lo, hi) => lo + Math.floor(next() * (hi - lo + 1));
  const pick = (list) => list[int(0, list.length - 1)];
  return { next, int, pick };
}

const EDGES = ['0', '1', '-1', '999', '9999999', '2147483647', '2147483648', '-2147483648', '-2147483649',
  '4294967295', '4294967296', '4294967297', '-4294967296', '999999999999999', '-999999999999999'];
const JUNK = ['', 'abc', ' 12', '12 ', '+5', '--1', '1,000', '0x10', 'Infinity', 'NaN', '1.', '.', '-', 'e5', '1e400', '-0'];

// Integer parts stay within 15 digits, where a script number holds every integer exactly.
function randomText(r) {
  const digits = (n) => Array.from({ length: n }, () => r.int(0, 9)).join('');
  const int = () => (r.next() < 0.3 ? '-' : '') + digits(r.int(1, r.pick([2, 4, 7, 10, 15])));
  switch (r.int(0, 6)) {
    case 0: case 1: return int();
    case 2: return r.pick(EDGES);
    case 3: return `${int()}.${digits(r.int(1, 4))}`;
    case 4: return `${int()}${r.pick(['e', 'E'])}${r.pick(['', '-', '+'])}${digits(r.int(1, 3))}`;
    case 5: return `${r.pick(['', '-'])}.${digits(r.int(1, 3))}`;
    default: return r.pick(JUNK);
  }
}

function randomLength(r, min) {
  switch (r.int(0, 5)) {
    case 0: return r.int(min - 8, min - 1);
    case 1: return min;
    case 2: return r.int(min + 1, min + 8);
    case 3: return r.int(min * 2, min * 6);
    default: return r.int(min, min + 64);
  }
}

// What a save must write for the text that a number input reports.
function fieldValue(reported, fallback) {
  const m = /^-?\d+/.exec(reported);
  const n = m ? BigInt(m[0]) : 0n;
  return Number(BigInt.asIntN(32, n === 0n ? BigInt(fallback) : n));
}

function checkCopy(kind, loaded, copy, offsets, ints) {
  assert.equal(copy.length, loaded.length, `${kind}: length`);
  const mapped = fieldBytes(Object.values(offsets));
  for (let i = 0; i < loaded.length; i++) {
    if (!mapped.has(i)) assert.equal(copy[i], loaded[i], `${kind}: byte ${i} outside the fields changed`);
  }
  for (const [name, off] of Object.entries(offsets)) {
    assert.equal(copy.readInt32LE(off), ints[name], `${kind}: field ${name} at 0x${off.toString(16)}`);
  }
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const MODES = [
  { name: 'both files held', sav: true, dat: true, runs: RUNS * 2 },
  { name: 'only Key.sav held', sav: true, dat: false, runs: RUNS },
  { name: 'only user.dat held', sav: false, dat: true, runs: RUNS },
];

for (const [m, mode] of MODES.entries()) {
  test(`property, ${mode.name} (seed ${SEED})`, async () => {
    const r = prng(SEED + m);
    const h = await openPage(browser);
    try {
      const first = [];
      if (mode.sav) first.push({ name: 'Key.sav', bytes: patterned(SAV_MIN, 1) });
      if (mode.dat) first.push({ name: 'user.dat', bytes: patterned(DAT_MIN, 2) });
      await h.choose(first);
      let completed = 0;

      for (let run = 0; run < mode.runs; run++) {
        const files = [];
        if (mode.sav) files.push({ name: 'Key.sav', bytes: patterned(randomLength(r, SAV_MIN), r.int(1, 1e9)) });
        if (mode.dat) files.push({ name: 'user.dat', bytes: patterned(randomLength(r, DAT_MIN), r.int(1, 1e9)) });
        const way = r.pick(['input', 'drop']);
        const texts = Object.fromEntries(ALL_IDS.map((id) => [id, randomText(r)]));
        const context = () => `seed ${SEED}, mode "${mode.name}", run ${run}, ${way}, lengths ${files.map((f) => f.bytes.length)}, texts ${JSON.stringify(texts)}`;
        try {
          await h.load(way, r.next() < 0.5 ? files : [...files].reverse());
          await h.setInputs(texts);
          const reported = await h.values();
          const ints = Object.fromEntries(ALL_IDS.map((id) => [id, fieldValue(reported[id], id === 'level' ? 1 : 0)]));

          const sav = files.find((f) => f.name === 'Key.sav');
          const dat = files.find((f) => f.name === 'user.dat');
          const savOk = !sav || sav.bytes.length >= SAV_MIN;
          const datOk = !dat || dat.bytes.length >= DAT_MIN;
          const expected = [];
          if (sav && savOk) expected.push(sav);
          if (dat && savOk && datOk) expected.push(dat);

          const { files: out } = await h.save(expected.length);
          assert.deepEqual(out.map((f) => f.name), expected.map((f) => f.name), 'handed-out files');
          for (const [i, f] of expected.entries()) {
            if (f === sav) checkCopy('Key.sav', sav.bytes, out[i].bytes, SAV, ints);
            else checkCopy('user.dat', dat.bytes, out[i].bytes, { level: DAT.level, money: DAT.money }, ints);
          }
          const notice = await h.page.evaluate(() => document.getElementById('toast').className);
          assert.equal(notice, savOk && datOk ? 'toast show' : 'toast', 'notice only after a complete save');
          if (savOk && datOk) completed++;
          await h.page.clock.runFor(3000);
        } catch (e) {
          e.message = `${e.message}\n  reproduce with PAGE_PROPERTY_SEED=${SEED}: ${context()}`;
          throw e;
        }
      }
      const text = await h.page.evaluate(() => document.getElementById('toast').textContent);
      assert.equal(text, completed ? SAVED_NOTICE : '');
      assert.deepEqual(h.errors.map(String), []);
    } finally {
      await h.close();
    }
  });
}
