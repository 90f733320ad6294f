// The rows of the tree box that are drawn. A folder may hold tens of thousands of files, so the
// box draws only the rows near its view, out of the flat list of the rows shown, with spacers
// that keep the height of the rest: what each row looks like, where it sits and in which order
// is as if every row were drawn.
import { useMemo, type RefObject } from 'react';
import { useRowWindow, type RowWindow } from '../shared/useRowWindow';
import { rowTop, type KindHeights, type OpenRows } from './openRows';
import { ROW_GUESSES } from './TreeRows';

export const BOX_HEIGHT = 420;
export const BOX_PADDING = 10;
// Rows drawn beyond each edge of the view: about a view and a half of them.
const OVERSCAN = 30;

export function useTreeWindow(rows: OpenRows, content: RefObject<HTMLElement>): RowWindow {
  const top = useMemo(() => (heights: KindHeights, i: number) => rowTop(rows, heights, i), [rows]);
  return useRowWindow({
    count: rows.nodes.length,
    guesses: ROW_GUESSES,
    top,
    viewport: BOX_HEIGHT,
    overscan: OVERSCAN,
    offset: BOX_PADDING,
    rows: content,
  });
}

// What the content holds, top to bottom: the rows from `start` up to `end`, each row `kept`
// drawn outside them, and spacers for the rows between.
export type WindowPart = { row: number } | { gap: { from: number; to: number } };

export function windowParts(start: number, end: number, kept: readonly number[], count: number): WindowPart[] {
  const outside = kept.filter((i) => i < start || i >= end).map((i) => [i, i + 1]);
  const spans = [...outside, [start, end]].sort((a, b) => a[0] - b[0]);
  const parts: WindowPart[] = [];
  let cursor = 0;
  for (const [from, to] of spans) {
    if (from > cursor) parts.push({ gap: { from: cursor, to: from } });
    for (let i = Math.max(from, cursor); i < to; i += 1) parts.push({ row: i });
    cursor = Math.max(cursor, to);
  }
  if (cursor < count) parts.push({ gap: { from: cursor, to: count } });
  return parts;
}
