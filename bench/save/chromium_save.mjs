// The page in Debian's Chromium saving through Chromium's own download manager, for
// bench/save/save_bench.py: the same page, the same pair of files, driven by lines on stdin.
//
//   node chromium_save.mjs --executable /usr/bin/chromium --profile DIR --downloads DIR \
//        --sav-bytes N --dat-bytes M
//
// Prints "ready" once the page holds the two files; then each "save" line calls the page's save
// handler and answers "ok"; "quit" (or the end of stdin) closes the browser.
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, arg, i, all) =>
  (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []));
const page_bytes = readFileSync(fileURLToPath(new URL('../../dist/index.html', import.meta.url)));

const context = await chromium.launchPersistentContext(args.profile, {
  executablePath: args.executable,
  headless: true,
  acceptDownloads: true,
  viewport: { width: 800, height: 600 },
  args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update',
         '--disable-sync', '--no-first-run', '--disable-quic'],
});
await context.route('**/*', (route) => (new URL(route.request().url()).pathname === '/index.html'
  ? route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: page_bytes })
  : route.abort('internetdisconnected')));
const page = context.pages()[0] || await context.newPage();
await page.goto('http://tansy.localhost/index.html');
// Downloads land under their own names in the given folder, as the browser's own download
// manager puts them, rather than under Playwright's generated names.
const cdp = await context.newCDPSession(page);
await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: args.downloads });
await page.evaluate(([sav, dat]) => {
  // The same pattern as the program's run: every 4 KiB block starts with its number, the last
  // block is all 0x5a.
  savData = new Uint8Array(sav);
  for (let i = 0; i < savData.length; i += 4096) savData[i] = (i >> 12) & 255;
  savData.fill(0x5a, Math.max(0, savData.length - 4096));
  datData = new Uint8Array(dat);
  savFileName = 'Key.sav';
  datFileName = 'user.dat';
}, [Number(args['sav-bytes']), Number(args['dat-bytes'])]);
console.log('ready');

for await (const line of createInterface({ input: process.stdin })) {
  if (line === 'save') {
    await page.evaluate(() => { saveFiles(); });
    console.log('ok');
  } else if (line === 'quit') {
    break;
  }
}
await context.close();
