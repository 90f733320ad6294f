// The selection made in the tree: keys of folders and files, and what each folder's checkbox
// shows for it.
import type { DirNode } from './treeLoad';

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

// The last segment of a selection key, for the "Selection" card.
export function keyLabel(key: string): { kind: 'Folder' | 'File'; name: string } {
  const folder = key.endsWith('/');
  const bare = folder ? key.slice(0, -1) : key;
  const parts = bare.split(/[\\/]/);
  return { kind: folder ? 'Folder' : 'File', name: parts[parts.length - 1] };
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
