// The page's look, held against reference screenshots in tests/page/reference/: at start, in the
// editor and with the save notice in view, 800 × 600 with nothing focused. Names, roles and keyboard
// handling must not change a pixel a user sees; a font-rendering wobble may, a changed look may not.
//
// Retake the references (after a change that is meant to alter the look, and only then) with
//   TAKE_REFERENCE=1 node --test tests/page/look.test.mjs
// and PAGE_PATH=<some index.html> in front to take them from another copy of the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, usePage, savFile, datFile } from './lib/harness.mjs';

const REFERENCE = fileURLToPath(new URL('./reference/', import.meta.url));
const TAKE = process.env.TAKE_REFERENCE === '1';

// A pixel counts as changed when a channel moves by more than this (out of 255): gradients and
// glyph edges may shift by a step or two between runs, a different colour moves much further.
const CHANNEL_TOLERANCE = 24;
// At most this share of the pixels may change: a wobble of anti-aliased text stays well below it,
// a focus ring around one control or a recoloured element does not.
const PIXEL_SHARE = 0.005;

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const BOTH = [
  { name: 'Key.sav', bytes: savFile({ money: 1234567, level: 7, cookRep: 11, storeRep: 22, finRep: 33, hp: 44, mp: 55, exp: 66, str: 101, mag: 202, hit: 303, dep: 999 }) },
  { name: 'user.dat', bytes: datFile({ level: 42, money: 7654321 }) },
];

// Each view: how to reach it from a fresh page, and whether the whole page or the window is taken.
const VIEWS = [
  { name: 'start', enter: async () => {} },
  { name: 'editor', enter: (h) => h.choose(BOTH) },
  { name: 'editor-page', enter: (h) => h.choose(BOTH), fullPage: true },
  {
    name: 'notice',
    enter: async (h) => {
      await h.choose(BOTH);
      await h.page.evaluate(() => saveFiles());
      await h.waitDownloads(2);
    },
  },
];

// Counts the pixels that differ between two PNG images, decoded by the browser itself.
function countChanged({ a, b, tolerance }) {
  const decode = async (b64) => {
    const bitmap = await createImageBitmap(await (await fetch('data:image/png;base64,' + b64)).blob());
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    return ctx.getImageData(0, 0, bitmap.width, bitmap.height);
  };
  return Promise.all([decode(a), decode(b)]).then(([x, y]) => {
    if (x.width !== y.width || x.height !== y.height) {
      return { size: [[x.width, x.height], [y.width, y.height]], changed: x.width * x.height, total: x.width * x.height };
    }
    let changed = 0;
    for (let i = 0; i < x.data.length; i += 4) {
      for (let c = 0; c < 4; c++) {
        if (Math.abs(x.data[i + c] - y.data[i + c]) > tolerance) { changed++; break; }
      }
    }
    return { size: [[x.width, x.height]], changed, total: x.width * x.height };
  });
}

async function shoot(h, view) {
  await view.enter(h);
  await h.page.evaluate(() => document.activeElement?.blur());
  await h.page.mouse.move(0, 0);
  return h.page.screenshot({ fullPage: Boolean(view.fullPage), animations: 'disabled', caret: 'hide' });
}

for (const view of VIEWS) {
  test(`the look of the page: ${view.name}`, () => usePage(browser, {}, async (h) => {
    const shot = await shoot(h, view);
    const file = join(REFERENCE, `${view.name}.png`);
    if (TAKE) {
      writeFileSync(file, shot);
      return;
    }
    const diff = await h.page.evaluate(countChanged, {
      a: readFileSync(file).toString('base64'), b: shot.toString('base64'), tolerance: CHANNEL_TOLERANCE,
    });
    if (diff.changed > diff.total * PIXEL_SHARE || diff.size.length > 1) {
      const kept = join(mkdtempSync(join(tmpdir(), 'tansy-look-')), `${view.name}.png`);
      writeFileSync(kept, shot);
      assert.fail(`${view.name}: ${diff.changed} of ${diff.total} pixels changed (sizes ${JSON.stringify(diff.size)}); `
        + `this run's image is ${kept}`);
    }
  }));
}
