// The places the keyboard stops at in the tree box, a row's checkbox or its folder button, in
// the rows' order. Tab among drawn rows is the page's own, which follows that order; only a step
// to a row that is not drawn is taken here.
import type { KeyboardEvent } from 'react';
import { kindOf, type OpenRows, type RowKind } from './openRows';

type Control = 'checkbox' | 'button';

export interface Stop {
  index: number;
  control: Control;
}

const STOPS: Readonly<Record<RowKind, readonly Control[]>> = {
  root: ['button'],
  dir: ['checkbox', 'button'],
  file: ['checkbox'],
};

// The stop after (or before) `from` in the order of the rows, or null past either end.
export function nextStop(rows: OpenRows, from: Stop, step: 1 | -1): Stop | null {
  const own = STOPS[kindOf(rows, from.index)];
  const at = own.indexOf(from.control) + step;
  if (at >= 0 && at < own.length) return { index: from.index, control: own[at] };
  const index = from.index + step;
  if (index < 0 || index >= rows.nodes.length) return null;
  const next = STOPS[kindOf(rows, index)];
  return { index, control: step === 1 ? next[0] : next[next.length - 1] };
}

export function stopOf(element: Element): Stop | null {
  const row = element.closest('[data-index]');
  if (!row) return null;
  return { index: Number(row.getAttribute('data-index')), control: element.tagName === 'BUTTON' ? 'button' : 'checkbox' };
}

// Tab and Shift+Tab that would leave the drawn rows: the step is taken to `moveTo` instead.
export function tabAcrossWindow(rows: OpenRows, drawn: (index: number) => boolean, moveTo: (stop: Stop) => void) {
  return (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
    const from = stopOf(event.target as Element);
    if (!from) return;
    const to = nextStop(rows, from, event.shiftKey ? -1 : 1);
    if (!to || drawn(to.index)) return;
    event.preventDefault();
    moveTo(to);
  };
}
