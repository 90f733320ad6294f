// One focus ring for every control of the pages, instead of the web view's own thin one: a white
// band next to the control and a dark band around that. The two bands differ by far more than
// 9:1, so that on any background one of them stands out from it by 3:1 or more (white cards and
// boxes, the coloured Queue tabs and their outlines, the dark primary buttons).
import { palette } from './theme';

export const FOCUS_RING = { inner: palette.white, outer: palette.gray900, band: 2 };

const { inner, outer, band } = FOCUS_RING;

// Inline styles cannot reach :focus-visible: the rules go into the page's head once, and win over
// a control's own shadow while it has the focus. A Queue tab sits in a bar that clips what leaves
// it, so its ring is drawn inside its edge.
export const FOCUS_RING_RULES = `
:focus-visible {
  outline: ${band}px solid ${outer} !important;
  outline-offset: ${band}px !important;
  box-shadow: 0 0 0 ${band}px ${inner} !important;
}
[role='tab']:focus-visible {
  outline-offset: -${2 * band}px !important;
  box-shadow: inset 0 0 0 ${band}px ${inner} !important;
}
`;

export function installFocusRing(doc: Document = document): void {
  const style = doc.createElement('style');
  style.textContent = FOCUS_RING_RULES;
  doc.head.append(style);
}
