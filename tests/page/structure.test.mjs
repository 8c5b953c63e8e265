// The page's document: head, markup outline with every id, class, attribute and text (emoji included,
// code point for code point), the style sheet's key rules as Chromium computes them, states and layout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, usePage, PAGE_URL, datFile } from './lib/harness.mjs';

const FONT_URL = 'https://fonts.googleapis.com/css2?family=Jua&family=Nanum+Gothic:wght@400;700;800&display=swap';

// Emoji by code point, so that a lost joiner or variation selector cannot hide in a look-alike.
const E = {
  cookie: '\u{1F36A}', up: '\u2B06', check: '\u2705', folder: '\u{1F4C2}', warning: '\u26A0\uFE0F',
  moneyBag: '\u{1F4B0}', banknote: '\u{1F4B5}', chart: '\u{1F4CA}', cake: '\u{1F370}', store: '\u{1F3EA}',
  cook: '\u{1F469}\u200D\u{1F373}', heart: '\u2764\uFE0F', blueHeart: '\u{1F499}', sparkles: '\u2728',
  info: '\u2139\uFE0F', muscle: '\u{1F4AA}', crystal: '\u{1F52E}', target: '\u{1F3AF}', shield: '\u{1F6E1}',
  bolt: '\u26A1', cycle: '\u{1F504}', disk: '\u{1F4BE}',
};

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const withPage = (opts, fn) => usePage(browser, opts, fn);

// One line per element (tag#id.class[attr="value"], attributes sorted) and per non-blank text node.
function outline(root) {
  const lines = [];
  const walk = (node, depth) => {
    for (const child of node.childNodes) {
      const pad = '  '.repeat(depth);
      if (child.nodeType === Node.TEXT_NODE) {
        if (child.data.trim()) lines.push(pad + JSON.stringify(child.data));
        continue;
      }
      if (child.nodeType !== Node.ELEMENT_NODE) continue;
      let line = pad + child.localName;
      if (child.id) line += '#' + child.id;
      for (const c of child.classList) line += '.' + c;
      const attrs = Array.from(child.attributes)
        .filter((a) => a.name !== 'id' && a.name !== 'class')
        .sort((a, b) => a.name.localeCompare(b.name));
      for (const a of attrs) line += `[${a.name}=${JSON.stringify(a.value)}]`;
      lines.push(line);
      if (child.localName !== 'script') walk(child, depth + 1);
    }
  };
  walk(root, 0);
  return lines.join('\n');
}

const q = JSON.stringify;
const statRow = (key, label) => `
      div.stat-row
        div#${key}_label.stat-label
          ${q(label + ' ')}
          span#${key}_val[aria-hidden="true"]
            "50"
        div#${key}_track.stat-track[aria-labelledby="${key}_label"][aria-valuemax="999"][aria-valuemin="0"][aria-valuenow="50"][aria-valuetext="50"][role="meter"]
          div#${key}_bar.stat-fill[style="width: 5.005005005005005%"]
        div.stat-input-row
          input#${key}.stat-input[aria-labelledby="${key}_label"][max="999"][min="0"][oninput="updateStatBar('${key}')"][type="number"][value="50"]`;

// Everything between the header and the notice sits in the page's one main landmark.
const indent = (text) => text.replace(/^/gm, '  ');

const BODY = (rows, loaded) => `header
  h1
    ${q(`${E.cookie} 누리담1 치트 에디터`)}
  p
    "세이브 파일을 불러와 돈, 스탯을 마음대로 수정하세요"
  div.badge
    ".sav + .dat 지원"
main
${indent(`div#fileTabs.file-tabs
  div#tabSav.file-tab[role="status"]
    span.fname
      ".sav 파일"
    span#savStatus
      ${q(`${E.up} 미로드`)}
  div#tabDat.file-tab${loaded ? '.loaded' : ''}[role="status"]
    span.fname
      ".dat 파일"
    span#datStatus
      ${q(loaded ? `${E.check} 로드됨` : `${E.up} 미로드`)}
div#dropZone.upload-zone[aria-labelledby="dropZoneTitle dropZoneHint"][role="button"][tabindex="0"]
  input#fileInput[accept=".sav,.dat"][inert=""][multiple=""][type="file"]
  div.icon
    ${q(E.folder)}
  h3#dropZoneTitle[role="none"]
    ".sav / .dat 파일 선택"
  p#dropZoneHint
    "클릭하거나 파일을 여기로 드래그하세요"
    br
    "두 파일 동시에 선택 가능"
div#editorSection.editor-section${loaded ? '.visible' : ''}
  div.warning-box
    ${q(`${E.warning} 수정 전 원본 파일을 백업해두세요! 잘못 수정하면 세이브가 손상될 수 있어요.`)}
  div.card
    div.card-title[aria-level="2"][role="heading"]
      ${q(`${E.moneyBag} 돈 & 기본 정보`)}
    div.field-row
      div#moneyLabel.field-label
        ${q(`${E.banknote} 소지금`)}
      input#money.field-input[aria-describedby="moneyHint"][aria-labelledby="moneyLabel"][max="9999999"][min="0"][placeholder="0"][type="number"]
      div#moneyHint.field-hint
        "최대 999만"
    div.btn-row[aria-labelledby="moneyLabel"][role="group"][style="margin-bottom:14px; margin-left:122px"]
      button.btn-preset[onclick="setMoney(10000)"]
        "1만"
      button.btn-preset[onclick="setMoney(100000)"]
        "10만"
      button.btn-preset[onclick="setMoney(1000000)"]
        "100만"
      button.btn-preset[onclick="setMoney(9999999)"]
        "999만"
    div.field-row
      div#levelLabel.field-label
        ${q(`${E.chart} 레벨`)}
      input#level.field-input[aria-describedby="levelHint"][aria-labelledby="levelLabel"][max="99"][min="1"][placeholder="1"][type="number"]
      div#levelHint.field-hint
        "1~99"
    div.field-row
      div#cookRepLabel.field-label
        ${q(`${E.cake} 요리 평판`)}
      input#cookRep.field-input[aria-labelledby="cookRepLabel"][type="number"]
      div.field-hint
    div.field-row
      div#storeRepLabel.field-label
        ${q(`${E.store} 가게 평판`)}
      input#storeRep.field-input[aria-labelledby="storeRepLabel"][type="number"]
      div.field-hint
    div.field-row
      div#finRepLabel.field-label
        ${q(`${E.moneyBag} 재정 평판`)}
      input#finRep.field-input[aria-labelledby="finRepLabel"][type="number"]
      div.field-hint
  div.card
    div.card-title[aria-level="2"][role="heading"]
      ${q(`${E.cook} 캐릭터 능력치`)}
    div.field-row
      div#hpLabel.field-label
        ${q(`${E.heart} HP`)}
      input#hp.field-input[aria-labelledby="hpLabel"][type="number"]
    div.field-row
      div#mpLabel.field-label
        ${q(`${E.blueHeart} MP`)}
      input#mp.field-input[aria-labelledby="mpLabel"][type="number"]
    div.field-row
      div#expLabel.field-label
        ${q(`${E.sparkles} Exp`)}
      input#exp.field-input[aria-labelledby="expLabel"][type="number"]
    div.info-box
      ${q(`${E.info} 각 능력치의 현재 추정값입니다. 정확한 항목명은 게임 내에서 확인해주세요.`)}
      br
      "값 범위: 0 ~ 999 (너무 높은 값은 오류 유발 가능)"
    div#statsContainer${rows}
    div.btn-row[style="margin-top:8px"]
      button.btn-max[onclick="maxAllStats()"]
        ${q(`${E.bolt} 전체 MAX (999)`)}
      button.btn-preset[onclick="resetAllStats(50)"][style="flex:1"]
        ${q(`${E.cycle} 기본값 (50)`)}
  div#saveBtn.save-btn[onclick="saveFiles()"][role="button"][style="${loaded ? '' : 'pointer-events:none;opacity:0.4'}"][tabindex="0"]
    ${q(`${E.disk} 수정된 파일 저장하기`)}
  div.note
    "저장 후 .sav / .dat 파일이 각각 다운로드됩니다"
    br
    "게임 폴더의 원본 파일을 덮어씌우세요"`)}
div#toast.toast[role="status"]
script`;

const ROWS = [
  ['str', `${E.muscle} Str (힘)`], ['mag', `${E.crystal} Mag (마법)`],
  ['hit', `${E.target} Hit (명중)`], ['dep', `${E.shield} Dep (방어)`],
].map(([k, l]) => statRow(k, l)).join('');

test('head, sheet and script: language, charset, viewport, title, one inline sheet opening with the font import', () => withPage({}, async (h) => {
  const head = await h.page.evaluate(() => ({
    lang: document.documentElement.lang,
    charset: document.characterSet,
    metaCharset: document.querySelector('meta[charset]')?.getAttribute('charset'),
    viewport: document.querySelector('meta[name=viewport]')?.content,
    title: document.title,
    styles: Array.from(document.querySelectorAll('style'), (s) => s.parentElement.localName),
    links: document.querySelectorAll('link').length,
    scripts: Array.from(document.scripts, (s) => [s.src, s.parentElement.localName, s === document.body.lastElementChild]),
    firstRule: (() => {
      const r = document.styleSheets[0].cssRules[0];
      return [r.constructor.name, r.href];
    })(),
    ruleKinds: [...new Set(Array.from(document.styleSheets[0].cssRules, (r) => r.constructor.name))].sort(),
  }));
  assert.deepEqual(head, {
    lang: 'ko', charset: 'UTF-8', metaCharset: 'UTF-8', viewport: 'width=device-width, initial-scale=1.0',
    title: `${E.cookie} 누리담1 세이브 에디터`,
    styles: ['head'], links: 0, scripts: [['', 'body', true]],
    firstRule: ['CSSImportRule', FONT_URL],
    ruleKinds: ['CSSImportRule', 'CSSStyleRule'],
  });
  // The font service's style sheet is answered as the program answers it, and then only the faces
  // it names on the page's own origin are asked for.
  assert.deepEqual(h.requests.slice(0, 2), [PAGE_URL, FONT_URL]);
  assert.ok(h.requests.length > 2, 'no face was asked for');
  for (const url of h.requests.slice(2)) assert.match(url, /^http:\/\/tansy\.localhost\/\.fonts\/[a-z-]+-\d00\.woff2$/);
}));

test('markup before a load: every element, id, class, attribute and text, the editor hidden', () => withPage({}, async (h) => {
  const got = await h.page.evaluate(`(${outline})(document.body)`);
  assert.equal(got, BODY('', false));
  const shown = await h.page.evaluate(() => ['header', '#fileTabs', '#dropZone', '#editorSection', '#saveBtn']
    .map((s) => document.querySelector(s).getClientRects().length > 0));
  assert.deepEqual(shown, [true, true, true, false, false]);
}));

test('markup after a load: the four statistic rows with their ids, the editor shown and the save control active', () => withPage({}, async (h) => {
  await h.choose([{ name: 'user.dat', bytes: datFile({ level: 1, money: 1 }) }]);
  const got = await h.page.evaluate(`(${outline})(document.body)`);
  assert.equal(got, BODY(ROWS, true));
}));

// [selector, property, computed value]; selectors pick the first match.
const ACCENT = 'rgb(255, 155, 60)';
const ACCENT2 = 'rgb(255, 204, 119)';
const GOLD = 'rgb(255, 215, 0)';
const GREEN = 'rgb(126, 203, 90)';
const TEXT = 'rgb(255, 248, 238)';
const MUTED = 'rgb(160, 128, 96)';
const BORDER = '1px solid rgb(107, 69, 24)';
const NANUM = '"Nanum Gothic", sans-serif';
const JUA = 'Jua, sans-serif';
const DARK = 'rgba(26, 8, 0, 0.65)';
const FIELD_BG = 'rgba(42, 21, 0, 0.8)';
const STYLES = [
  [':root', '--accent', '#ff9b3c'], [':root', '--accent2', '#ffcc77'], [':root', '--gold', '#ffd700'],
  [':root', '--green', '#7ecb5a'], [':root', '--text', '#fff8ee'], [':root', '--muted', '#a08060'],
  [':root', '--border', '#6b4518'], [':root', '--shadow', 'rgba(255,155,60,0.15)'],
  ['body', 'background-image', 'linear-gradient(160deg, rgb(26, 8, 0) 0%, rgb(44, 18, 0) 25%, rgb(122, 69, 32) 55%, rgb(200, 132, 74) 80%, rgb(232, 176, 122) 100%)'],
  ['body', 'color', TEXT], ['body', 'font-family', NANUM], ['body', 'padding', '24px 16px 60px'],
  ['body', 'min-height', '600px'], ['body', 'margin', '0px'],
  ['.warning-box', 'box-sizing', 'border-box'], ['h3', 'margin', '0px 0px 8px'], ['p', 'padding', '0px'],
  ['header', 'text-align', 'center'], ['header', 'margin-bottom', '32px'],
  ['header h1', 'font-family', JUA], ['header h1', 'font-size', '38.4px'], ['header h1', 'color', ACCENT],
  ['header h1', 'text-shadow', 'rgba(255, 155, 60, 0.5) 0px 0px 20px, rgb(92, 32, 0) 0px 2px 0px'],
  ['header h1', 'letter-spacing', '2px'], ['header h1', 'margin', '0px'],
  ['header p', 'color', MUTED], ['header p', 'font-size', '13.6px'], ['header p', 'margin-top', '6px'],
  ['.badge', 'display', 'inline-block'], ['.badge', 'background-color', 'rgba(26, 8, 0, 0.7)'],
  ['.badge', 'border', BORDER], ['.badge', 'color', ACCENT2], ['.badge', 'font-size', '12px'],
  ['.badge', 'padding', '3px 10px'], ['.badge', 'margin-top', '8px'], ['.badge', 'border-radius', '0px'],
  ['.file-tabs', 'display', 'flex'], ['.file-tabs', 'gap', '8px'], ['.file-tabs', 'max-width', '600px'],
  ['.file-tabs', 'margin-bottom', '8px'],
  ['.file-tab', 'flex-grow', '1'], ['.file-tab', 'padding', '10px'], ['.file-tab', 'background-color', DARK],
  ['.file-tab', 'border', BORDER], ['.file-tab', 'text-align', 'center'], ['.file-tab', 'font-size', '13.12px'],
  ['.file-tab', 'color', MUTED], ['.file-tab', 'border-radius', '0px'],
  ['.file-tab.loaded', 'border-color', GREEN], ['.file-tab.loaded', 'color', GREEN],
  ['.file-tab.loaded', 'background-color', 'rgba(126, 203, 90, 0.08)'],
  ['.fname', 'font-weight', '800'], ['.fname', 'display', 'block'], ['.fname', 'font-size', '14.4px'],
  ['.upload-zone', 'background-color', DARK], ['.upload-zone', 'border', '2px solid rgb(107, 69, 24)'],
  ['.upload-zone', 'padding', '40px 20px'], ['.upload-zone', 'text-align', 'center'],
  ['.upload-zone', 'cursor', 'pointer'], ['.upload-zone', 'transition-property', 'all'], ['.upload-zone', 'transition-duration', '0.2s'],
  ['.upload-zone', 'max-width', '600px'], ['.upload-zone', 'margin-bottom', '32px'],
  ['.upload-zone', 'position', 'relative'], ['.upload-zone', 'border-radius', '0px'],
  ['.upload-zone .icon', 'font-size', '48px'], ['.upload-zone .icon', 'margin-bottom', '12px'],
  ['.upload-zone h3', 'font-family', JUA], ['.upload-zone h3', 'font-size', '19.2px'],
  ['.upload-zone h3', 'color', ACCENT2], ['.upload-zone p', 'color', MUTED], ['.upload-zone p', 'font-size', '13.6px'],
  ['#fileInput', 'position', 'absolute'], ['#fileInput', 'inset', '0px'], ['#fileInput', 'opacity', '0'],
  ['#fileInput', 'cursor', 'pointer'],
  ['.editor-section', 'max-width', '600px'], ['.editor-section', 'display', 'block'],
  ['.card', 'background-color', DARK], ['.card', 'border', BORDER], ['.card', 'padding', '20px'],
  ['.card', 'margin-bottom', '16px'], ['.card', 'box-shadow', 'rgba(0, 0, 0, 0.3) 0px 4px 20px 0px'],
  ['.card', 'border-radius', '0px'],
  ['.card-title', 'font-family', JUA], ['.card-title', 'font-size', '17.6px'], ['.card-title', 'color', ACCENT],
  ['.card-title', 'margin-bottom', '16px'], ['.card-title', 'display', 'flex'],
  ['.card-title', 'align-items', 'center'], ['.card-title', 'gap', '8px'],
  ['.field-row', 'display', 'flex'], ['.field-row', 'align-items', 'center'], ['.field-row', 'gap', '12px'],
  ['.field-row', 'margin-bottom', '14px'], ['.field-row:has(#finRep)', 'margin-bottom', '0px'],
  ['.field-row:has(#exp)', 'margin-bottom', '14px'],
  ['.field-label', 'width', '110px'], ['.field-label', 'font-size', '14.08px'], ['.field-label', 'color', ACCENT2],
  ['.field-label', 'flex-shrink', '0'],
  ['.field-input', 'flex-grow', '1'], ['.field-input', 'background-color', FIELD_BG], ['.field-input', 'border', BORDER],
  ['.field-input', 'color', TEXT], ['.field-input', 'font-family', NANUM], ['.field-input', 'font-size', '16px'],
  ['.field-input', 'font-weight', '700'], ['.field-input', 'padding', '8px 12px'],
  ['.field-input', 'outline-style', 'none'], ['.field-input', 'transition', 'border-color 0.2s, box-shadow 0.2s'],
  ['.field-input', 'border-radius', '0px'],
  ['.field-hint', 'font-size', '12px'], ['.field-hint', 'color', MUTED], ['.field-hint', 'width', '60px'],
  ['.field-hint', 'text-align', 'right'], ['.field-hint', 'flex-shrink', '0'],
  ['.warning-box', 'background-color', 'rgba(255, 94, 94, 0.08)'], ['.warning-box', 'border', '1px solid rgba(255, 94, 94, 0.3)'],
  ['.warning-box', 'padding', '12px 16px'], ['.warning-box', 'font-size', '13.12px'],
  ['.warning-box', 'color', 'rgb(255, 153, 153)'], ['.warning-box', 'margin-bottom', '16px'],
  ['.info-box', 'background-color', 'rgba(255, 155, 60, 0.06)'], ['.info-box', 'border', '1px solid rgba(255, 155, 60, 0.2)'],
  ['.info-box', 'padding', '12px 16px'], ['.info-box', 'font-size', '13.12px'], ['.info-box', 'color', MUTED],
  ['.info-box', 'margin-bottom', '16px'], ['.info-box', 'line-height', '20.992px'],
  ['.note', 'font-size', '12px'], ['.note', 'color', MUTED], ['.note', 'text-align', 'center'],
  ['.note', 'margin-top', '12px'], ['.note', 'line-height', '19.2px'],
  ['.stat-row', 'margin-bottom', '14px'],
  ['.stat-label', 'font-size', '13.6px'], ['.stat-label', 'color', ACCENT2], ['.stat-label', 'margin-bottom', '6px'],
  ['.stat-label', 'display', 'flex'], ['.stat-label', 'justify-content', 'space-between'],
  ['.stat-label span', 'color', GOLD], ['.stat-label span', 'font-weight', '800'],
  ['.stat-track', 'height', '10px'], ['.stat-track', 'background-color', FIELD_BG], ['.stat-track', 'border', BORDER],
  ['.stat-track', 'overflow', 'hidden'], ['.stat-track', 'margin-bottom', '4px'], ['.stat-track', 'border-radius', '0px'],
  ['.stat-fill', 'height', '8px'], ['.stat-fill', 'background-image', 'linear-gradient(90deg, rgb(255, 155, 60), rgb(255, 215, 0))'],
  ['.stat-fill', 'transition', 'width 0.3s'], ['.stat-fill', 'border-radius', '0px'],
  ['.stat-input-row', 'display', 'flex'], ['.stat-input-row', 'gap', '8px'],
  ['.stat-input', 'flex-grow', '1'], ['.stat-input', 'background-color', FIELD_BG], ['.stat-input', 'border', BORDER],
  ['.stat-input', 'color', TEXT], ['.stat-input', 'font-family', NANUM], ['.stat-input', 'font-size', '15.2px'],
  ['.stat-input', 'font-weight', '700'], ['.stat-input', 'padding', '6px 10px'], ['.stat-input', 'outline-style', 'none'],
  ['.stat-input', 'text-align', 'center'], ['.stat-input', 'transition', 'all'],
  ['.btn-row', 'display', 'flex'], ['.btn-row', 'gap', '10px'], ['.btn-row', 'margin-top', '4px'],
  ['.btn-row', 'margin-bottom', '14px'], ['.btn-row', 'margin-left', '122px'],
  ['.btn-row:has(.btn-max)', 'margin-top', '8px'],
  ['.btn-preset', 'flex-grow', '1'], ['.btn-preset', 'padding', '6px 4px'], ['.btn-preset', 'font-size', '12.48px'],
  ['.btn-preset', 'border', BORDER], ['.btn-preset', 'background-color', 'rgba(42, 21, 0, 0.7)'],
  ['.btn-preset', 'color', MUTED], ['.btn-preset', 'cursor', 'pointer'], ['.btn-preset', 'font-family', NANUM],
  ['.btn-preset', 'transition-property', 'all'], ['.btn-preset', 'transition-duration', '0.15s'], ['.btn-preset', 'border-radius', '0px'],
  ['.btn-max', 'padding', '6px 12px'], ['.btn-max', 'font-size', '13.12px'], ['.btn-max', 'border', `1px solid ${ACCENT}`],
  ['.btn-max', 'background-color', 'rgba(255, 155, 60, 0.1)'], ['.btn-max', 'color', ACCENT],
  ['.btn-max', 'cursor', 'pointer'], ['.btn-max', 'font-family', JUA], ['.btn-max', 'transition-property', 'all'], ['.btn-max', 'transition-duration', '0.15s'],
  ['.btn-max', 'white-space', 'nowrap'], ['.btn-max', 'flex-grow', '0'], ['.btn-max', 'border-radius', '0px'],
  ['.btn-max + .btn-preset', 'flex-grow', '1'],
  ['.save-btn', 'padding', '16px'], ['.save-btn', 'font-family', JUA], ['.save-btn', 'font-size', '19.2px'],
  ['.save-btn', 'letter-spacing', '2px'],
  ['.save-btn', 'background-image', 'linear-gradient(135deg, rgb(212, 100, 10), rgb(255, 155, 60), rgb(255, 204, 68))'],
  ['.save-btn', 'color', 'rgb(26, 13, 0)'], ['.save-btn', 'border-style', 'none'], ['.save-btn', 'cursor', 'pointer'],
  ['.save-btn', 'box-shadow', 'rgba(255, 155, 60, 0.3) 0px 4px 20px 0px'], ['.save-btn', 'transition-property', 'all'], ['.save-btn', 'transition-duration', '0.2s'],
  ['.save-btn', 'margin-top', '8px'], ['.save-btn', 'text-align', 'start'], ['.save-btn', 'opacity', '1'],
  ['.save-btn', 'pointer-events', 'auto'], ['.save-btn', 'border-radius', '0px'],
  ['.toast', 'position', 'fixed'], ['.toast', 'bottom', '30px'], ['.toast', 'left', '400px'],
  ['.toast', 'background-color', GREEN], ['.toast', 'color', 'rgb(10, 34, 0)'], ['.toast', 'padding', '12px 28px'],
  ['.toast', 'font-family', JUA], ['.toast', 'font-size', '16px'],
  ['.toast', 'box-shadow', 'rgba(0, 0, 0, 0.4) 0px 4px 20px 0px'],
  ['.toast', 'transition', 'transform 0.3s cubic-bezier(0.2, 1.4, 0.4, 1)'], ['.toast', 'z-index', '100'],
  ['.toast', 'white-space', 'nowrap'], ['.toast', 'border-radius', '0px'],
];

function computed(rows) {
  return rows.map(([sel, prop, want]) => {
    const el = sel === ':root' ? document.documentElement : document.querySelector(sel);
    if (!el) return `${sel}: missing`;
    const got = getComputedStyle(el).getPropertyValue(prop).trim();
    return got === want ? null : `${sel} ${prop}: ${got} (want ${want})`;
  }).filter(Boolean);
}

test('computed styles of the key rules, with the font service out of reach', () => withPage({}, async (h) => {
  await h.choose([{ name: 'user.dat', bytes: datFile({ level: 1, money: 1 }) }]);
  assert.deepEqual(await h.page.evaluate(computed, STYLES), []);
}));

// Each state: how to enter it, then the computed values it must show once its transition has run.
const STATES = [
  {
    name: 'drop zone under the pointer',
    enter: (h) => h.page.hover('#dropZone'),
    rows: [['.upload-zone', 'border-color', ACCENT], ['.upload-zone', 'background-color', 'rgba(42, 21, 0, 0.75)'],
      ['.upload-zone', 'box-shadow', 'rgba(255, 155, 60, 0.15) 0px 0px 24px 0px']],
  },
  {
    name: 'drop zone with a drag over it',
    enter: (h) => h.page.evaluate(() => document.getElementById('dropZone').dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true }))),
    rows: [['.upload-zone', 'border-color', ACCENT], ['.upload-zone', 'background-color', 'rgba(42, 21, 0, 0.75)'],
      ['.upload-zone', 'box-shadow', 'rgba(255, 155, 60, 0.15) 0px 0px 24px 0px']],
  },
  {
    name: 'field input with focus',
    enter: (h) => h.page.focus('#money'),
    rows: [['#money', 'border-color', ACCENT], ['#money', 'box-shadow', 'rgba(255, 155, 60, 0.2) 0px 0px 0px 2px']],
  },
  {
    name: 'statistic input with focus',
    enter: (h) => h.page.focus('#mag'),
    rows: [['#mag', 'border-color', ACCENT], ['#mag', 'box-shadow', 'rgba(255, 155, 60, 0.2) 0px 0px 0px 2px']],
  },
  {
    name: 'preset under the pointer',
    enter: (h) => h.page.hover('.btn-preset'),
    rows: [['.btn-preset', 'background-color', 'rgb(107, 69, 24)'], ['.btn-preset', 'color', ACCENT2]],
  },
  {
    name: 'MAX under the pointer',
    enter: (h) => h.page.hover('.btn-max'),
    rows: [['.btn-max', 'background-color', ACCENT], ['.btn-max', 'color', 'rgb(26, 13, 0)']],
  },
  {
    name: 'save control under the pointer',
    enter: (h) => h.page.hover('#saveBtn'),
    rows: [['#saveBtn', 'transform', 'matrix(1, 0, 0, 1, 0, -2)'], ['#saveBtn', 'box-shadow', 'rgba(255, 155, 60, 0.4) 0px 8px 28px 0px']],
  },
  {
    name: 'save control pressed',
    enter: async (h) => { await h.page.hover('#saveBtn'); await h.page.mouse.down(); },
    rows: [['#saveBtn', 'transform', 'matrix(1, 0, 0, 1, 0, 0)']],
  },
];

for (const s of STATES) {
  test(`state: ${s.name}`, () => withPage({}, async (h) => {
    await h.choose([{ name: 'user.dat', bytes: datFile({ level: 1, money: 1 }) }]);
    await s.enter(h);
    const got = await h.page.evaluate((rows) => {
      for (const a of document.getAnimations()) a.finish();
      return rows.map(([sel, prop]) => getComputedStyle(document.querySelector(sel)).getPropertyValue(prop));
    }, s.rows);
    assert.deepEqual(got, s.rows.map((r) => r[2]));
  }));
}

function geometry() {
  const rect = (el) => el.getBoundingClientRect();
  const byId = (id) => rect(document.getElementById(id));
  const row = (id) => document.getElementById(id).parentElement;
  const card = rect(document.querySelectorAll('.card')[1]);
  const save = document.getElementById('saveBtn');
  const range = document.createRange();
  range.selectNodeContents(save);
  return {
    body: rect(document.body).width,
    header: rect(document.querySelector('header')).width,
    column: ['fileTabs', 'dropZone', 'editorSection'].map((id) => [byId(id).left, byId(id).width]),
    labels: Array.from(document.querySelectorAll('.field-label'), (el) => rect(el).width),
    hints: Array.from(document.querySelectorAll('.field-hint'), (el) => rect(el).width),
    rightOfMoney: byId('money').right,
    rightOfOthers: ['level', 'cookRep', 'storeRep', 'finRep'].map((id) => byId(id).right),
    rightOfSecondCard: ['hp', 'mp', 'exp'].map((id) => byId(id).right),
    secondCardInnerRight: card.right - 1 - 20,
    presetsLeft: rect(document.querySelector('.btn-preset')).left,
    moneyLeft: byId('money').left,
    moneyRowHasHint: row('money').querySelector('.field-hint') !== null,
    saveTextIndent: range.getClientRects()[0].left - save.getBoundingClientRect().left,
    fileInput: (() => {
      const zone = document.getElementById('dropZone');
      const input = document.getElementById('fileInput');
      const z = rect(zone);
      const i = rect(input);
      return [i.left - z.left, i.top - z.top, i.width, i.height, zone.clientWidth, zone.clientHeight];
    })(),
  };
}

// Below about 595px the inputs without min and max stop shrinking at their intrinsic width in the
// page's own Nanum Gothic, as flex items do, so the narrow case stays just above that.
for (const width of [800, 600]) {
  test(`layout in a window ${width}px wide`, () => withPage({ viewport: { width, height: 600 } }, async (h) => {
    await h.choose([{ name: 'user.dat', bytes: datFile({ level: 1, money: 1 }) }]);
    const g = await h.page.evaluate(geometry);
    const inner = width - 32;
    const col = Math.min(600, inner);
    const left = 16 + (inner - col) / 2;
    assert.equal(g.body, width);
    assert.equal(g.header, inner, 'the header spans the body');
    assert.deepEqual(g.column, [[left, col], [left, col], [left, col]], 'one centred column');
    assert.deepEqual(g.labels, Array(8).fill(110));
    assert.deepEqual(g.hints, Array(5).fill(60));
    assert.deepEqual(g.rightOfOthers, Array(4).fill(g.rightOfMoney), 'hint column kept on every first-card row');
    assert.deepEqual(g.rightOfSecondCard, Array(3).fill(g.secondCardInnerRight), 'no hint column on the second card');
    assert.equal(g.presetsLeft, g.moneyLeft, 'presets start under the money input');
    assert.equal(g.saveTextIndent, 16, 'the save label starts at the left padding');
    assert.deepEqual(g.fileInput, [2, 2, g.fileInput[4], g.fileInput[5], g.fileInput[4], g.fileInput[5]], 'the file input covers the zone\'s padding box');
  }));
}

test('a click anywhere on the drop zone opens a chooser for several files', () => withPage({}, async (h) => {
  // The chooser is intercepted only once a listener is known to the browser; the next call waits for that.
  h.page.on('filechooser', () => {});
  const box = await h.page.locator('#dropZone').boundingBox();
  for (const [x, y] of [[5, 5], [box.width / 2, box.height / 2], [box.width - 5, box.height - 5]]) {
    const [chooser] = await Promise.all([
      h.page.waitForEvent('filechooser'),
      h.page.mouse.click(box.x + x, box.y + y),
    ]);
    assert.equal(chooser.isMultiple(), true);
    assert.equal(await chooser.element().evaluate((el) => el.id), 'fileInput');
  }
}));
