// Text-only path rules of a restore: nothing here touches the disk or the path service.
//
// A path is read in the form of the system it names. On a Windows page every path is a Windows
// path: "\" separates names beside "/", and a drive or network root begins one. Elsewhere only a
// text that can be nothing but a Windows path is read so; in every other path "\", ":" and a
// leading letter and colon are characters of a name ("a:b", "C:x.txt", "a\b"), as the window
// shell's path service reads them.
import { pagePlatform } from '../shared/platform';

// A text that no POSIX path is: a drive with its root ("D:\", "D:/") or a "\" before a
// separator ("\\nas", "\/nas"). "//nas" is a folder of a POSIX machine, and "D:" a name there.
export function isWindowsOnlyForm(path: string | null | undefined): boolean {
  const text = path ?? '';
  return isWindowsAbsolutePath(text) && !text.startsWith('/');
}

export function readsAsWindowsPath(path: string | null | undefined): boolean {
  return pagePlatform() === 'windows' || isWindowsOnlyForm(path);
}

// Uniform slashes: in a Windows path every backslash becomes "/"; then every run of "/" becomes
// one. `windows` is the form the path is read in, its own unless given.
export function normalizeSlashes(path: string | null | undefined, windows = readsAsWindowsPath(path)): string {
  if (path === null || path === undefined) return '';
  return (windows ? path.replace(/\\/g, '/') : path).replace(/\/+/g, '/');
}

// The form two paths are compared in: uniform slashes, none at the end.
export function comparedForm(path: string | null | undefined, windows = readsAsWindowsPath(path)): string {
  return normalizeSlashes(path, windows).replace(/\/+$/, '');
}

// An absolute path in Windows form, "\" and "/" both separators: a drive with its root ("D:\",
// "D:/") or a network or verbatim prefix ("\\nas", "//nas", "\\?\"). A bare drive ("D:") is
// relative to that drive's current folder. The window shell's core answers the same question
// alike, from the same table of cases.
export function isWindowsAbsolutePath(path: string | null | undefined): boolean {
  const forward = (path ?? '').replace(/\\/g, '/');
  return /^[A-Za-z]:\//.test(forward) || forward.startsWith('//');
}

// True when `path` is `container` or lies below it, both read in the container's form. Drive and
// network paths compare without regard to letter case, as Windows does; anything else compares
// exactly.
export function isSameOrInside(container: string | null | undefined, path: string | null | undefined): boolean {
  const windows = readsAsWindowsPath(container);
  let c = comparedForm(container, windows);
  let p = comparedForm(path, windows);
  if (isWindowsAbsolutePath(container)) {
    c = c.toLowerCase();
    p = p.toLowerCase();
  }
  return p === c || p.startsWith(`${c}/`);
}

export interface NameParts {
  stem: string;
  ext: string;
}

export function splitExtension(name: string): NameParts {
  if (name === '') return { stem: '', ext: '' };
  const dot = name.lastIndexOf('.');
  // A dot-file such as ".gitignore" is all stem.
  if (dot <= 0) return { stem: name, ext: '' };
  return { stem: name.slice(0, dot), ext: name.slice(dot) };
}

// The part of a path after its last separator ("/", and "\" in a Windows path); empty when it
// has none, since such a text is no path of a file in a folder.
export function lastSegment(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), readsAsWindowsPath(path) ? path.lastIndexOf('\\') : -1);
  return cut < 0 ? '' : path.slice(cut + 1);
}

export const INVALID_RELATIVE_PATH = 'invalid relative path';

const DEVICES = /^(CON|PRN|AUX|NUL|CONIN\$|CONOUT\$|CLOCK\$|COM[1-9]|LPT[1-9])$/i;

function shownCharacter(c: string): string {
  const code = c.charCodeAt(0);
  if (code < 0x20) return `U+${code.toString(16).toUpperCase().padStart(4, '0')}`;
  // A double quote between double quotes would read as their end.
  return c === '"' ? `'"'` : `"${c}"`;
}

// Why a Windows disk cannot hold `name` as the name of a file or folder, or null when it can: a
// ":" would name a stream of another file, a "\" would separate names, a "." or blank at the end
// is dropped, "CON" and "nul.txt" are devices. The window shell's file-system plug-in refuses the
// same names with the same texts, from the same table of cases.
export function windowsNameRefusal(name: string): string | null {
  const refused = [...name].find((c) => c.charCodeAt(0) < 0x20 || '<>:"/\\|?*'.includes(c));
  if (refused !== undefined) return `the disk refuses the character ${shownCharacter(refused)} in the name "${name}"`;
  const last = name.slice(-1);
  if (last === '.' || last === ' ') return `the disk refuses the character ${shownCharacter(last)} at the end of the name "${name}"`;
  const stem = name.split('.')[0];
  if (DEVICES.test(stem)) return `the disk refuses the name "${name}": ${stem} names a device`;
  return null;
}

// Where under the restore base an item belongs, from its cloud id, whose steps are separated by
// "/". The id comes from the local service, so an empty step, a "." or a ".." is refused: whatever
// the reply holds, the file must land inside the chosen folder, at a place of its own (a "." would
// name the folder that holds it, or the base itself). For a base in Windows form (`windows`), a
// step that a Windows disk cannot hold fails with what the disk refuses: its "\" would split it
// and its ":" could begin a drive, so the file would land elsewhere. Elsewhere every other step is
// a name as it stands.
export function relativePathFromId(itemId: string, accountRootName: string | null, windows = false): string {
  let rest = itemId;
  if (accountRootName && rest.startsWith(`${accountRootName}/`)) rest = rest.slice(accountRootName.length + 1);
  rest = rest.replace(windows ? /^[\\/]+/ : /^\/+/, '');
  if (rest.startsWith('sources/')) rest = rest.slice('sources/'.length);
  if (rest === '') throw new Error(INVALID_RELATIVE_PATH);
  const steps = rest.split('/');
  for (const step of steps) {
    if (step === '' || step === '.' || step === '..') throw new Error(INVALID_RELATIVE_PATH);
  }
  if (windows) {
    for (const step of steps) {
      const refusal = windowsNameRefusal(step);
      if (refusal !== null) throw new Error(refusal);
    }
  }
  return rest;
}
