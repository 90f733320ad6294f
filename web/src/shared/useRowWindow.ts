// A long list drawn as a window of rows between two spacers: only the rows near the view are in
// the page, so that a redraw costs the same for fifty rows or fifty thousand, while the scroll box
// keeps the height of all of them. Rows come in kinds of one height each (a table's rows; a tree's
// folders and files), told apart by their `data-row` attribute. Each kind's height is measured
// once, from the lowest row of that kind drawn: a measure forces a layout, too dear for every
// frame. A row that is higher only pulls the later rows down, never opens a gap in the view.
import { useCallback, useLayoutEffect, useRef, useState, type RefObject, type UIEvent } from 'react';

// A height for each kind `K` of row.
export type RowHeights<K extends string = string> = Readonly<Record<K, number>>;

// The top of row `index` under these heights; for the row count, the height of all rows.
export type RowTop<K extends string = string> = (heights: RowHeights<K>, index: number) => number;

// The one kind of a list whose rows are all alike (`data-row=""`), and its tops.
export const EVEN_ROWS = '';
export const evenTop: RowTop<typeof EVEN_ROWS> = (heights, index) => index * heights[EVEN_ROWS];

export interface RowWindowOptions<K extends string> {
  count: number;
  // Each kind's height until a drawn row of that kind is measured.
  guesses: RowHeights<K>;
  top: RowTop<K>;
  // The height of the view, and the rows drawn beyond each of its edges so that a quick scroll
  // shows no blank.
  viewport: number;
  overscan: number;
  // The distance from the top of the scrolled content to the first row.
  offset?: number;
  // The element that holds the drawn rows.
  rows: RefObject<HTMLElement>;
}

export interface RowWindow {
  // The rows to draw: from `start` up to, not including, `end`.
  start: number;
  end: number;
  // The top of a row under the heights known now.
  topOf: (index: number) => number;
  onScroll: (event: UIEvent<HTMLElement>) => void;
}

// The last row whose top is at or above `y`, by halving: tops only grow with the index.
function rowAt(top: (index: number) => number, count: number, y: number): number {
  let low = 0;
  let high = count - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (top(middle) <= y) low = middle;
    else high = middle - 1;
  }
  return low;
}

// The rows to draw when the view shows the list from `y` down for `viewport` pixels.
export function rowWindow(
  top: (index: number) => number,
  count: number,
  y: number,
  viewport: number,
  overscan: number,
): { start: number; end: number } {
  if (count === 0) return { start: 0, end: 0 };
  const first = rowAt(top, count, Math.max(0, y));
  const last = rowAt(top, count, Math.max(0, y) + viewport);
  return { start: Math.max(0, first - overscan), end: Math.min(count, last + 1 + overscan) };
}

export function useRowWindow<K extends string>({
  count, guesses, top, viewport, overscan, offset = 0, rows,
}: RowWindowOptions<K>): RowWindow {
  const [scrollTop, setScrollTop] = useState(0);
  const [heights, setHeights] = useState<RowHeights<K>>(guesses);
  const measured = useRef(new Set<K>());

  const topOf = useCallback((index: number) => top(heights, index), [top, heights]);
  const { start, end } = rowWindow(topOf, count, scrollTop - offset, viewport, overscan);

  useLayoutEffect(() => {
    const kinds = (Object.keys(guesses) as K[]).filter((kind) => !measured.current.has(kind));
    if (kinds.length === 0) return;
    const lowest = new Map<K, number>();
    for (const row of rows.current?.querySelectorAll('[data-row]') ?? []) {
      const kind = (row.getAttribute('data-row') ?? EVEN_ROWS) as K;
      if (!kinds.includes(kind)) continue;
      const height = row.getBoundingClientRect().height;
      if (height > 0) lowest.set(kind, Math.min(lowest.get(kind) ?? Infinity, height));
    }
    if (lowest.size === 0) return;
    for (const kind of lowest.keys()) measured.current.add(kind);
    setHeights((known) => {
      const changed = [...lowest].some(([kind, height]) => Math.abs(height - known[kind]) > 0.5);
      return changed ? { ...known, ...Object.fromEntries(lowest) } : known;
    });
  }, [guesses, rows, count, start, end]);

  const onScroll = useCallback((event: UIEvent<HTMLElement>) => setScrollTop(event.currentTarget.scrollTop), []);
  return { start, end, topOf, onScroll };
}
