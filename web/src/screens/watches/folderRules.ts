// Pure rules of the Watched Folders screen.

export interface FolderRow {
  path: string;
  recursive: boolean;
}

export type Selection = Record<string, boolean>;

const DRIVE_ROOT = /^[A-Za-z]:\/?$/;

// Tidies a path handed back by the folder picker. Typed text never goes through here: the
// service judges what the user typed.
export function normalizePickedPath(picked: string | null | undefined): string {
  let text = (picked ?? '').trim();
  text = text.replace(/^"+/, '').replace(/"+$/, '');
  text = text.replace(/\\/g, '/');
  // A bare drive ("E:") means its root; say so explicitly.
  if (DRIVE_ROOT.test(text)) text = text.slice(0, 2) + '/';
  return text;
}

// One path may be listed twice (recursive and not); each listing is its own row.
export function folderKey(folder: FolderRow): string {
  return `${folder.path}::${folder.recursive ? '1' : '0'}`;
}

export function anySelected(selection: Selection): boolean {
  return Object.keys(selection).some((key) => selection[key]);
}

// After a reload only the ticks of rows that are still listed survive.
export function keepSelection(selection: Selection, folders: readonly FolderRow[]): Selection {
  const listed = new Set(folders.map(folderKey));
  const kept: Selection = {};
  for (const key of Object.keys(selection)) {
    if (selection[key] && listed.has(key)) kept[key] = true;
  }
  return kept;
}

export function selectedFolders<T extends FolderRow>(folders: readonly T[], selection: Selection): T[] {
  return folders.filter((folder) => selection[folderKey(folder)]);
}

export function withoutKeys(selection: Selection, keys: readonly string[]): Selection {
  const next: Selection = { ...selection };
  for (const key of keys) delete next[key];
  return next;
}
