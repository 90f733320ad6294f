// The account's backed-up files as a tree, loaded whole from the local service (only the
// branch under "sources").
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
