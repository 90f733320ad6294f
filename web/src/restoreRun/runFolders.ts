// What one restore run has learnt about the folders it writes into. The first file of a folder
// takes every step a lone file takes: its folder chain is made level by level, and an existence
// test that stat cannot settle lists the folder. The folder's later files skip what is already
// known: the chain is not made again, and the listing is reused, so that a file's cost does not
// grow with the number of files beside it. What is known is a first guess: the write itself is the
// truth, and a folder that has gone since is made again.
import { dirname } from '@webshell/api/path';
import { readDir } from '@webshell/api/fs';
import { ensureFolders, findFreeName, parentNames, pathExists } from './fsOps';
import { lastSegment } from './paths';

interface KnownFolder {
  // The folder as the path service names it; its chain exists below the restore base.
  folder: string;
  // Its entries when it was last listed.
  names?: ReadonlySet<string>;
}

export interface RunFolders {
  // Makes the folder chain of a target path under the base (the base joined with a relative
  // path); gives the target's folder, as the path service names it.
  place(base: string, target: string): Promise<string>;
  // The same for a folder that went away after this run had placed it.
  placeAgain(base: string, target: string): Promise<string>;
  // True when the folder of a path has been placed by this run already.
  knows(path: string): boolean;
  exists(path: string): Promise<boolean>;
  freeName(path: string): Promise<string>;
  // Something other than this run took a name beside `path`: the folder's listing is stale.
  changed(path: string): void;
}

// A path's text up to its last separator: paths that share it lie in one folder. None for a
// name that a path service may read as a step of its own.
function folderText(path: string): string | null {
  const name = lastSegment(path);
  if (name === '' || name === '.' || name === '..') return null;
  return path.slice(0, path.length - name.length);
}

export function createRunFolders(): RunFolders {
  const known = new Map<string, KnownFolder>();
  const knownFolderOf = (path: string) => {
    const key = folderText(path);
    return key === null ? undefined : known.get(key);
  };

  // A folder made just now holds nothing: its first existence tests cost no listing.
  async function make(base: string, target: string): Promise<string> {
    const key = folderText(target);
    const folder = await dirname(target);
    const made = await ensureFolders(base, folder);
    if (key !== null) known.set(key, { folder, ...(made ? { names: new Set<string>() } : {}) });
    return folder;
  }

  async function place(base: string, target: string): Promise<string> {
    return knownFolderOf(target)?.folder ?? make(base, target);
  }

  async function placeAgain(base: string, target: string): Promise<string> {
    const key = folderText(target);
    if (key !== null) known.delete(key);
    return make(base, target);
  }

  // A name missing from the last listing is missing still, unless something other than this
  // run made it since; one that stat did not find although it was listed is looked up afresh.
  async function names(path: string): Promise<ReadonlySet<string>> {
    const entry = knownFolderOf(path);
    if (entry?.names && !entry.names.has(lastSegment(path))) return entry.names;
    const fresh = entry?.names ? new Set((await readDir(entry.folder)).map((e) => e.name)) : await parentNames(path);
    if (entry) entry.names = fresh;
    return fresh;
  }

  const exists = (path: string) => pathExists(path, names);

  return {
    place,
    placeAgain,
    knows: (path) => knownFolderOf(path) !== undefined,
    exists,
    freeName: (path) => findFreeName(path, exists),
    changed: (path) => {
      const entry = knownFolderOf(path);
      if (entry) entry.names = undefined;
    },
  };
}
