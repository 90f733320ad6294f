// axe-core's WCAG 2 A and AA rules, run inside a page of the program, as automated accessibility
// checks run them.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
export const WCAG2_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

// The violations on the page now: [{rule, target, html, summary, colours}], one per element.
async function violations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async (tags) => {
    const result = await window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] });
    return result.violations.flatMap((v) =>
      v.nodes.map((n) => {
        const data = n.any.find((check) => check.data?.fgColor)?.data;
        return {
          rule: v.id,
          target: n.target.join(' '),
          html: n.html.slice(0, 160),
          summary: n.failureSummary,
          colours: data ? `${data.fgColor} on ${data.bgColor}` : null,
        };
      }),
    );
  }, WCAG2_TAGS);
}

// What the product's own fixed texts and colours give, each with where they are fixed: an exact
// rule and the elements it meets, never a rule switched off for a whole page.
export const FIXED_BY_THE_PRODUCT = [
  {
    rule: 'html-has-lang',
    why: 'the interface page "index.html" is given exactly, with no language on its root element',
    applies: (v) => v.target === 'html',
  },
  {
    rule: 'color-contrast',
    why: 'the Queue’s "done" colours, in its pill and tab tables: the pill and the selected Done tab are white on #16a34a (3.3:1)',
    applies: (v) => v.colours === '#ffffff on #16a34a',
  },
  {
    rule: 'color-contrast',
    why: 'the Queue’s tab colours: the count badge of a selected tab is white on translucent white, rgba(255,255,255,0.18), over the tab’s own colour (2.6:1 on Done)',
    applies: (v) => /^button\[role="tab"\]:nth-child\(\d\) > span$/.test(v.target) && v.colours?.startsWith('#ffffff on ') && v.html.includes('rgba(255, 255, 255, 0.18)'),
  },
  {
    rule: 'color-contrast',
    why: 'the Queue’s tab table: the selected Uploading tab is #92400e on #f59e0b (3.3:1)',
    applies: (v) => v.colours === '#92400e on #f59e0b' && v.target.startsWith('button[role="tab"]'),
  },
];

// The violations left once those that the product's own texts and colours give are set aside.
export async function axeFindings(page) {
  const found = await violations(page);
  return found.filter((v) => !FIXED_BY_THE_PRODUCT.some((fixed) => fixed.rule === v.rule && fixed.applies(v)));
}

