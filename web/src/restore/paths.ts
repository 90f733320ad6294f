// Text-only path rules of a restore: nothing here touches the disk or the path service.

export function normalizeSlashes(path: string | null | undefined): string {
  if (path === null || path === undefined) return '';
  return path.replace(/\\/g, '/').replace(/\/+/g, '/');
}

// The form two paths are compared in: uniform slashes, none at the end.
export function comparedForm(path: string | null | undefined): string {
  return normalizeSlashes(path).replace(/\/+$/, '');
}

// An absolute path in Windows form, "\" and "/" both separators: a drive with its root ("D:\",
// "D:/") or a network or verbatim prefix ("\\nas", "//nas", "\\?\"). A bare drive ("D:") is
// relative to that drive's current folder. The window shell's core answers the same question
// alike, from the same table of cases.
export function isWindowsAbsolutePath(path: string | null | undefined): boolean {
  const forward = (path ?? '').replace(/\\/g, '/');
  return /^[A-Za-z]:\//.test(forward) || forward.startsWith('//');
}

// True when `path` is `container` or lies below it. Drive and network paths compare without
// regard to letter case, as Windows does; anything else compares exactly.
export function isSameOrInside(container: string | null | undefined, path: string | null | undefined): boolean {
  let c = comparedForm(container);
  let p = comparedForm(path);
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

// The part of a path after its last slash or backslash; empty when it has neither, since such a
// text is no path of a file in a folder.
export function lastSegment(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? '' : path.slice(cut + 1);
}

export const INVALID_RELATIVE_PATH = 'invalid relative path';

// Where under the restore base an item belongs, from its cloud id. The id comes from the local
// service, so a "..", a ".", an empty step or a drive form is refused: whatever the reply holds,
// the file must land inside the chosen folder, at a place of its own (a "." would name the folder
// that holds it, or the base itself).
export function relativePathFromId(itemId: string, accountRootName: string | null): string {
  let rest = itemId;
  if (accountRootName && rest.startsWith(`${accountRootName}/`)) rest = rest.slice(accountRootName.length + 1);
  rest = rest.replace(/^[\\/]+/, '');
  if (rest.startsWith('sources/')) rest = rest.slice('sources/'.length);
  if (rest === '') throw new Error(INVALID_RELATIVE_PATH);
  if (/^[A-Za-z]:/.test(rest)) throw new Error(INVALID_RELATIVE_PATH);
  for (const step of rest.split(/[\\/]/)) {
    if (step === '' || step === '.' || step === '..') throw new Error(INVALID_RELATIVE_PATH);
  }
  return rest;
}
