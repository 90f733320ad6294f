// The rows of the tree as shown, top to bottom, and where each one sits. A row is of one of three
// kinds, each drawn at one height: the root's (a button alone), the other folders' (a checkbox,
// its label and a button) and the files'. A row's kind is decided here once; its drawing, its
// measure and its top all read it from here.
import type { FolderIndex, FolderInfo } from './selection';
import type { DirNode, TreeNode } from './treeLoad';

export const ROW_KINDS = ['root', 'dir', 'file'] as const;
export type RowKind = (typeof ROW_KINDS)[number];
// One height per kind: so every kind has one.
export type KindHeights = Readonly<Record<RowKind, number>>;

// Each folder, and below it its children when it is open. Kept as flat lists, so that a row costs
// the list a few bytes beside its node.
export interface OpenRows {
  nodes: TreeNode[];
  // 0 for the root, 1 for its children, and so on.
  depths: number[];
  // Each row's kind, as an index into ROW_KINDS.
  kinds: Uint8Array;
  // For each kind, the rows of that kind above each row (one entry more than rows): a row's top
  // follows from them.
  above: Readonly<Record<RowKind, Int32Array>>;
  // The indices of the folder rows, the root's first.
  folderRows: number[];
}

export function kindOf(rows: OpenRows, index: number): RowKind {
  return ROW_KINDS[rows.kinds[index]];
}

export function openRows(root: DirNode, index: FolderIndex, expanded: ReadonlySet<string>): OpenRows {
  const nodes: TreeNode[] = [];
  const depths: number[] = [];
  const folderRows: number[] = [];
  const visit = (dir: DirNode, depth: number) => {
    folderRows.push(nodes.length);
    nodes.push(dir);
    depths.push(depth);
    if (!expanded.has((index.get(dir) as FolderInfo).treePath)) return;
    for (const child of dir.children) {
      if (child.type === 'dir') {
        visit(child, depth + 1);
      } else {
        nodes.push(child);
        depths.push(depth + 1);
      }
    }
  };
  visit(root, 0);
  const kinds = new Uint8Array(nodes.length);
  const counts = () => new Int32Array(nodes.length + 1);
  const above = { root: counts(), dir: counts(), file: counts() };
  for (let i = 0; i < nodes.length; i += 1) {
    const kind: RowKind = i === 0 ? 'root' : nodes[i].type;
    kinds[i] = ROW_KINDS.indexOf(kind);
    for (const each of ROW_KINDS) above[each][i + 1] = above[each][i] + (each === kind ? 1 : 0);
  }
  return { nodes, depths, kinds, above, folderRows };
}

// The top of row `index` when each kind of row is as high as `heights` says; for the row count,
// the height of all rows.
export function rowTop(rows: OpenRows, heights: KindHeights, index: number): number {
  let top = 0;
  for (const kind of ROW_KINDS) top += rows.above[kind][index] * heights[kind];
  return top;
}

// Horizontal place of a row's content: each level is 24 px further in; a file is 16 px further
// than a folder of its level.
export const ROW_INDENT = 8;
export const LEVEL_INDENT = 24;
export const FILE_INDENT = 16;

export function rowIndent(kind: TreeNode['type'], depth: number): number {
  return ROW_INDENT + LEVEL_INDENT * depth + (kind === 'file' ? FILE_INDENT : 0);
}
