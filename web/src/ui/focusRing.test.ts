import { QUEUE_TABS } from '../screens/queue/queueRules';
import { FOCUS_RING } from './focusRing';
import { palette } from './theme';

// WCAG 2's contrast ratio of two opaque colours written #rrggbb.
function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
function contrast(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// Every background a control sits on or next to, as the screens draw them: the page and cards,
// the grey and red boxes, the buttons, and each Queue tab selected or not, with its outline and
// its badge.
const BACKGROUNDS: [string, string][] = [
  ['page and cards', palette.white],
  ['confirm box', palette.gray50],
  ['unselected badge of All', palette.gray100],
  ['error box', palette.red50],
  ['text field border', palette.gray300],
  ['primary button', palette.gray900],
  ...QUEUE_TABS.flatMap((tab): [string, string][] => [
    [`${tab.caption} selected`, tab.selectedBackground],
    [`${tab.caption} badge`, tab.badgeBackground],
    ...(tab.outline ? [[`${tab.caption} outline`, tab.outline] as [string, string]] : []),
  ]),
];

describe('the focus ring', () => {
  it.each(BACKGROUNDS)('stands out at 3:1 or more on %s (%s)', (_where, background) => {
    expect(Math.max(contrast(FOCUS_RING.inner, background), contrast(FOCUS_RING.outer, background))).toBeGreaterThanOrEqual(3);
  });
});
