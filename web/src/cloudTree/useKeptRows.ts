// The row that holds the focus stays drawn while the view is scrolled away from it, and so does
// the row the keyboard moves to next, so that Tab goes on from where the focus is.
import { useLayoutEffect, useMemo, useState, type FocusEvent, type RefObject } from 'react';
import type { OpenRows } from './openRows';
import { stopOf, type Stop } from './tabStops';
import type { TreeNode } from './treeLoad';

export interface KeptRows {
  // The rows to draw wherever the view is.
  kept: number[];
  // The row that holds the focus, or -1.
  focusedIndex: number;
  // Draws the row of `stop` and gives its control the focus.
  moveTo: (stop: Stop) => void;
  onFocus: (event: FocusEvent<HTMLElement>) => void;
  onBlur: (event: FocusEvent<HTMLElement>) => void;
}

export function useKeptRows(rows: OpenRows, content: RefObject<HTMLElement>): KeptRows {
  const [focused, setFocused] = useState<TreeNode | null>(null);
  const [pending, setPending] = useState<Stop | null>(null);
  const focusedIndex = useMemo(() => (focused ? rows.nodes.indexOf(focused) : -1), [rows, focused]);

  useLayoutEffect(() => {
    if (!pending) return;
    const row = content.current?.querySelector(`[data-index="${pending.index}"]`);
    const control = pending.control === 'button' ? row?.querySelector('button') : row?.querySelector('input');
    setPending(null);
    // Focusing scrolls the row into view, and the window follows.
    control?.focus();
  }, [pending, content]);

  const onFocus = (event: FocusEvent<HTMLElement>) => {
    const stop = stopOf(event.target);
    if (stop) setFocused(rows.nodes[stop.index]);
  };
  const onBlur = (event: FocusEvent<HTMLElement>) => {
    if (!(event.relatedTarget instanceof Node && event.currentTarget.contains(event.relatedTarget))) setFocused(null);
  };

  const kept = [...new Set([focusedIndex, pending?.index ?? -1])].filter((i) => i >= 0);
  return { kept, focusedIndex, moveTo: setPending, onFocus, onBlur };
}
