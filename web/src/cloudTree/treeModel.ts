// The account's backed-up files as a tree, loaded whole from the local service (only the
// branch under "sources"), and the selection keys made from it.
import { fetchTreeLevel } from '../api/restore';
import type { TreeEntry } from '../api/types';

export type TreeNode =
  | { name: string; type: 'dir'; children: TreeNode[] }
  | { name: string; type: 'file'; path: string };

export type DirNode = Extract<TreeNode, { type: 'dir' }>;

export function accountRootName(userId: string | number): string {
  return `user_${String(userId)}`;
}

async function levelItems(userId: string, prefix: string): Promise<TreeEntry[]> {
  const level = await fetchTreeLevel(userId, prefix);
  if (!level || !Array.isArray(level.items)) throw new Error(`restore/tree: no items for "${prefix}"`);
  return level.items;
}

// Depth first, one request at a time: a folder's whole subtree before its next sibling.
export async function buildSubtree(userId: string | number, prefix: string): Promise<TreeNode[]> {
  const id = String(userId);
  const nodes: TreeNode[] = [];
  for (const entry of await levelItems(id, prefix)) {
    if (entry.is_dir) {
      const childPrefix = prefix ? `${prefix}/${entry.name}` : entry.name;
      nodes.push({ name: entry.name, type: 'dir', children: await buildSubtree(id, childPrefix) });
    } else {
      const path = prefix ? `${accountRootName(id)}/${prefix}/${entry.name}` : `${accountRootName(id)}/${entry.name}`;
      nodes.push({ name: entry.name, type: 'file', path });
    }
  }
  return nodes;
}

export async function restoreTree(userId: string | number): Promise<{ ok: true; tree: DirNode }> {
  const id = String(userId);
  const rootItems = await levelItems(id, '');
  const root: DirNode = { name: accountRootName(id), type: 'dir', children: [] };
  if (!rootItems.some((entry) => entry.is_dir && entry.name === 'sources')) return { ok: true, tree: root };
  const sources: DirNode = { name: 'sources', type: 'dir', children: [] };
  root.children.push(sources);
  // Files lying directly in "sources" are not listed.
  for (const entry of await levelItems(id, 'sources')) {
    if (!entry.is_dir) continue;
    sources.children.push({ name: entry.name, type: 'dir', children: await buildSubtree(id, `sources/${entry.name}`) });
  }
  return { ok: true, tree: root };
}

export function folderKey(treePath: string): string {
  return `${treePath}/`;
}

export function checkboxId(key: string): string {
  return `restore-chk-${key.replace(/[^A-Za-z0-9_-]/gu, '_')}`;
}

export type Selection = ReadonlyMap<string, boolean>;

export function isSelected(selection: Selection, key: string): boolean {
  return selection.get(key) === true;
}

// A key keeps the place of its first toggle; unticking keeps it, flagged off.
export function toggleKey(selection: Selection, key: string): Selection {
  return new Map(selection).set(key, !isSelected(selection, key));
}

export function selectedKeys(selection: Selection): string[] {
  return [...selection].filter(([, on]) => on).map(([key]) => key);
}

export interface FolderCheck {
  checked: boolean;
  mixed: boolean;
}

// What a folder's row shows that never changes while its tree is loaded.
export interface FolderInfo {
  treePath: string;
  key: string;
  // The element id of its checkbox.
  id: string;
  // The files anywhere below it.
  files: number;
}

export type FolderIndex = ReadonlyMap<DirNode, FolderInfo>;

// Made once per loaded tree.
export function indexFolders(root: DirNode): FolderIndex {
  const index = new Map<DirNode, FolderInfo>();
  const visit = (dir: DirNode, treePath: string): number => {
    let files = 0;
    for (const child of dir.children) files += child.type === 'file' ? 1 : visit(child, `${treePath}/${child.name}`);
    const key = folderKey(treePath);
    index.set(dir, { treePath, key, id: checkboxId(key), files });
    return files;
  };
  visit(root, `/${root.name}`);
  return index;
}

// Every folder's state for one selection, from one pass over the tree that counts the ticked
// files below each folder. A folder is ticked by its own key, or when it has files and all of
// them are ticked; mixed when some but not all are and its own key is not.
export function folderChecks(root: DirNode, index: FolderIndex, selection: Selection): ReadonlyMap<DirNode, FolderCheck> {
  const checks = new Map<DirNode, FolderCheck>();
  const visit = (dir: DirNode): number => {
    let ticked = 0;
    for (const child of dir.children) {
      if (child.type === 'dir') ticked += visit(child);
      else if (isSelected(selection, child.path)) ticked += 1;
    }
    const { key, files } = index.get(dir) as FolderInfo;
    const own = isSelected(selection, key);
    checks.set(dir, { checked: own || (files > 0 && ticked === files), mixed: !own && ticked > 0 && ticked < files });
    return ticked;
  };
  visit(root);
  return checks;
}

// The rows of the tree as shown, top to bottom: each folder, and below it its children when it
// is open. Kept as flat lists, so that a row costs the list a few bytes beside its node.
export interface OpenRows {
  nodes: TreeNode[];
  // 0 for the root, 1 for its children, and so on.
  depths: number[];
  // The folder rows before each row (one entry more than rows): a row's top follows from it.
  foldersBefore: Int32Array;
  // The indices of the folder rows.
  folderRows: number[];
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
  const foldersBefore = new Int32Array(nodes.length + 1);
  for (let i = 0; i < nodes.length; i += 1) foldersBefore[i + 1] = foldersBefore[i] + (nodes[i].type === 'dir' ? 1 : 0);
  return { nodes, depths, foldersBefore, folderRows };
}

// Horizontal place of a row's content: each level is 24 px further in; a file is 16 px further
// than a folder of its level.
export const ROW_INDENT = 8;
export const LEVEL_INDENT = 24;
export const FILE_INDENT = 16;

export function rowIndent(kind: TreeNode['type'], depth: number): number {
  return ROW_INDENT + LEVEL_INDENT * depth + (kind === 'file' ? FILE_INDENT : 0);
}

export interface WidestRow {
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

// The widest row of each kind (the root, the other folders, the files) among the rows shown:
// within a kind the rows differ only in indent and name. `widestFile` keeps each folder's
// widest file once it was worked out, as the tree never changes while it is loaded: opening a
// folder again costs nothing.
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
    if (i > 0) {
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
      if (!file || width > file.width) file = { node: best.node, depth: depth + 1, width };
    }
  }
  const folder = widestOf(folders, (dir) => rowIndent('dir', depthOf.get(dir) ?? 0), widths);
  const widest: WidestRow[] = [{ node: rows.nodes[0], depth: 0 }];
  if (folder) widest.push({ node: folder.node, depth: depthOf.get(folder.node) ?? 0 });
  if (file) widest.push({ node: file.node, depth: file.depth });
  return widest;
}

// The last segment of a selection key, for the "Selection" card.
export function keyLabel(key: string): { kind: 'Folder' | 'File'; name: string } {
  const folder = key.endsWith('/');
  const bare = folder ? key.slice(0, -1) : key;
  const parts = bare.split(/[\\/]/);
  return { kind: folder ? 'Folder' : 'File', name: parts[parts.length - 1] };
}
