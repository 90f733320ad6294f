// How wide the tree's content must be: as wide as its widest row shown, drawn or not. Within a
// kind of row, rows differ only in indent and name, so the widest of each kind is enough.
import { kindOf, rowIndent, type OpenRows, type RowKind } from './openRows';
import type { DirNode, TreeNode } from './treeLoad';

export interface WidestRow {
  kind: RowKind;
  node: TreeNode;
  depth: number;
}

// Widths of names in the rows' font: an estimate that adds up each letter's width (cheap, for
// tens of thousands of names), and the exact width (dear: kept for the few nearest the widest).
// Letters that kern or join make the two differ a little.
export interface NameWidths {
  estimate: (name: string) => number;
  exact: (name: string) => number;
}

// Names measured in the rows' own font. Where the engine cannot measure text (the test DOM),
// the longest name stands for the widest.
export function nameWidths(content: HTMLElement | null): NameWidths {
  const canvas = typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(1, 1).getContext('2d') : null;
  if (!canvas || !content) return { estimate: (name) => name.length, exact: (name) => name.length };
  const style = getComputedStyle(content);
  canvas.font = `${style.fontStyle} ${style.fontWeight} 14px ${style.fontFamily}`;
  // Each letter is measured once; a name's estimate adds its letters up.
  const letters = new Float64Array(0x10000).fill(-1);
  const estimate = (name: string) => {
    let width = 0;
    for (let i = 0; i < name.length; i += 1) {
      const code = name.charCodeAt(i);
      if (letters[code] < 0) letters[code] = canvas.measureText(String.fromCharCode(code)).width;
      width += letters[code];
    }
    return width;
  };
  return { estimate, exact: (name) => canvas.measureText(name).width };
}

// How far below the widest estimate a name may still be the widest, and how many of the names
// that near are measured exactly.
const ESTIMATE_SLACK_PX = 4;
const ESTIMATE_SLACK_SHARE = 0.02;
const MEASURED = 64;

// The widest of these rows, each `indent` plus its name.
function widestOf<T extends TreeNode>(items: readonly T[], indent: (item: T) => number, widths: NameWidths): { node: T; width: number } | null {
  if (items.length === 0) return null;
  const estimates = new Float64Array(items.length);
  let most = -Infinity;
  for (let i = 0; i < items.length; i += 1) {
    estimates[i] = indent(items[i]) + widths.estimate(items[i].name);
    if (estimates[i] > most) most = estimates[i];
  }
  // The highest estimates near the top, highest first (of equal ones, the first met).
  const floor = most - ESTIMATE_SLACK_PX - ESTIMATE_SLACK_SHARE * most;
  const near: number[] = [];
  for (let i = 0; i < items.length; i += 1) {
    const estimate = estimates[i];
    if (estimate < floor || (near.length === MEASURED && estimate <= estimates[near[MEASURED - 1]])) continue;
    let at = near.length;
    while (at > 0 && estimates[near[at - 1]] < estimate) at -= 1;
    near.splice(at, 0, i);
    if (near.length > MEASURED) near.pop();
  }
  let best: { node: T; width: number } | null = null;
  for (const i of near) {
    const width = indent(items[i]) + widths.exact(items[i].name);
    if (!best || width > best.width) best = { node: items[i], width };
  }
  return best;
}

// The widest row of each kind among the rows shown. `widestFile` keeps each folder's widest file
// once it was worked out, as the tree never changes while it is loaded: opening a folder again
// costs nothing.
export function widestRows(
  rows: OpenRows,
  widths: NameWidths,
  widestFile: WeakMap<DirNode, { node: TreeNode; width: number } | null>,
): WidestRow[] {
  const folders: DirNode[] = [];
  const depthOf = new Map<TreeNode, number>();
  let file: (WidestRow & { width: number }) | null = null;
  for (const i of rows.folderRows) {
    const dir = rows.nodes[i] as DirNode;
    const depth = rows.depths[i];
    if (kindOf(rows, i) === 'dir') {
      folders.push(dir);
      depthOf.set(dir, depth);
    }
    // An open folder with children is followed by a row one level deeper.
    if (rows.depths[i + 1] !== depth + 1) continue;
    if (!widestFile.has(dir)) {
      const files = dir.children.filter((child) => child.type === 'file');
      widestFile.set(dir, widestOf(files, () => 0, widths));
    }
    const best = widestFile.get(dir);
    if (best) {
      const width = rowIndent('file', depth + 1) + best.width;
      if (!file || width > file.width) file = { kind: 'file', node: best.node, depth: depth + 1, width };
    }
  }
  const folder = widestOf(folders, (dir) => rowIndent('dir', depthOf.get(dir) ?? 0), widths);
  const widest: WidestRow[] = [{ kind: 'root', node: rows.nodes[0], depth: 0 }];
  if (folder) widest.push({ kind: 'dir', node: folder.node, depth: depthOf.get(folder.node) ?? 0 });
  if (file) widest.push({ kind: 'file', node: file.node, depth: file.depth });
  return widest;
}
