// What assistive technology gets from the page: axe-core's rules run in it, and the accessibility
// tree as Chromium builds it for screen readers.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Every rule axe-core runs by default (WCAG A and AA, and its best practices) over the page as it
// stands; one line per violating element.
export async function axeViolations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: AXE_SOURCE });
  await page.evaluate(() => {
    window.__axeResult = null;
    axe.run(document).then(
      (r) => { window.__axeResult = r.violations.flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}): ${n.target.join(' ')}`)); },
      (e) => { window.__axeResult = [`axe failed: ${e}`]; },
    );
  });
  // The tests hold the page's clock, and axe waits on timers of its own: the clock goes forward a
  // millisecond at a time until axe is done, far less than any timer of the page needs.
  for (let ms = 0; ms < 500; ms++) {
    const result = await page.evaluate(() => window.__axeResult);
    if (result) return result;
    await page.clock.runFor(1);
  }
  throw new Error('axe-core did not finish');
}

// The accessibility node of the first element that `selector` picks, as Chromium exposes it:
// role, name, description, value and the properties (level, live, focusable, ...) by name.
export async function axNode(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    if (!nodeId) throw new Error(`no element ${selector}`);
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
    return describe(nodes[0]);
  } finally {
    await cdp.detach();
  }
}

// Every node of the accessibility tree that is not ignored, in the order of the document.
export async function axTree(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const byId = new Map(nodes.map((n) => [n.nodeId, n]));
    const out = [];
    const walk = (n) => {
      if (!n.ignored) out.push(describe(n));
      for (const id of n.childIds || []) if (byId.has(id)) walk(byId.get(id));
    };
    walk(nodes.find((n) => !n.parentId));
    return out;
  } finally {
    await cdp.detach();
  }
}

function describe(n) {
  return {
    ignored: Boolean(n.ignored),
    role: n.role?.value,
    name: n.name?.value ?? '',
    description: n.description?.value ?? '',
    value: n.value?.value,
    props: Object.fromEntries((n.properties || []).map((p) => [p.name, p.value.value])),
  };
}
