import windowsPaths from '../../../tests/cases/windows_paths.json';
import { isSameOrInside, isWindowsAbsolutePath, lastSegment, normalizeSlashes, relativePathFromId, splitExtension } from './paths';

describe('normalizeSlashes', () => {
  it.each<[string | null | undefined, string]>([
    ['\\\\nas\\share\\x', '/nas/share/x'],
    ['C:\\Photos\\', 'C:/Photos/'],
    ['a//b\\\\c', 'a/b/c'],
    ['/home/ann', '/home/ann'],
    [undefined, ''],
    [null, ''],
  ])('%s becomes %s', (path, form) => {
    expect(normalizeSlashes(path)).toBe(form);
  });
});

// The same table as the window shell's core tests, so the two answers cannot drift apart.
describe('isWindowsAbsolutePath', () => {
  it.each(windowsPaths.isWindowsAbsolutePath.map((c) => [c.path, c.absolute, c.why] as const))(
    '%j gives %s (%s)',
    (path, absolute) => {
      expect(isWindowsAbsolutePath(path)).toBe(absolute);
    },
  );
});

describe('lastSegment', () => {
  it.each<[string, string]>([
    ['C:\\Restore\\photo.jpg', 'photo.jpg'],
    ['/r/a/b.txt', 'b.txt'],
    ['D:/Restore/', ''],
    ['photo.jpg', ''],
    ['', ''],
  ])('%j gives %j', (path, name) => {
    expect(lastSegment(path)).toBe(name);
  });
});

describe('isSameOrInside', () => {
  it.each<[string, string, boolean]>([
    ['C:\\Photos', 'c:/photos/2020', true],
    ['C:\\Photos', 'C:\\Photos2\\a', false],
    ['D:\\', 'd:\\Restore', true],
    ['\\\\nas\\share\\Backup', '\\\\NAS\\share\\backup\\x', true],
    ['/home/ann', '/home/Ann/x', false],
    ['/home/ann', '/home/ann/', true],
    ['/home/ann', '/home/anna', false],
    ['C:/Photos/', 'C:\\Photos', true],
    ['C:\\Photos\\2019', 'C:\\Photos', false],
  ])('container %s, path %s gives %s', (container, path, result) => {
    expect(isSameOrInside(container, path)).toBe(result);
  });
});

describe('splitExtension', () => {
  it.each<[string, string, string]>([
    ['photo.jpg', 'photo', '.jpg'],
    ['archive.tar.gz', 'archive.tar', '.gz'],
    ['.gitignore', '.gitignore', ''],
    ['.config.json', '.config', '.json'],
    ['README', 'README', ''],
    ['notes.', 'notes', '.'],
    ['', '', ''],
  ])('%s splits into %s and %s', (name, stem, ext) => {
    expect(splitExtension(name)).toEqual({ stem, ext });
  });
});

describe('relativePathFromId', () => {
  it.each<[string, string | null, string]>([
    ['user_7/sources/Photos/2020/a.jpg', 'user_7', 'Photos/2020/a.jpg'],
    ['user_7/Documents/b.pdf', 'user_7', 'Documents/b.pdf'],
    ['/sources/c.txt', 'user_7', 'c.txt'],
    ['user_7/Sources/d.txt', 'user_7', 'Sources/d.txt'],
    ['user_7/sources/e.png', null, 'user_7/sources/e.png'],
    ['user_70/sources/f.png', 'user_7', 'user_70/sources/f.png'],
    ['user_7/sources/..hidden/x..y', 'user_7', '..hidden/x..y'],
  ])('%s (root %s) gives %s', (id, root, relative) => {
    expect(relativePathFromId(id, root)).toBe(relative);
  });

  it.each<[string, string | null]>([
    ['user_7/sources/', 'user_7'],
    ['user_7/', 'user_7'],
    ['user_7/sources/../../etc/passwd', 'user_7'],
    ['user_7/sources/a/../../b.txt', 'user_7'],
    ['user_7/sources/..\\..\\b.txt', 'user_7'],
    ['user_7/sources/a/..', 'user_7'],
    ['../outside.txt', null],
    ['user_7/sources/a//b.txt', 'user_7'],
    ['user_7/sources//etc/passwd', 'user_7'],
    ['user_7/sources/\\\\server\\share\\x', 'user_7'],
    ['user_7/sources/Photos/', 'user_7'],
    ['user_7/sources/C:\\Windows\\x.dll', 'user_7'],
    ['C:/x.txt', null],
    // A "." step names the folder that holds it: a file whose id ends in one would be written
    // over its own folder's place, or the restore base's.
    ['user_7/sources/.', 'user_7'],
    ['user_7/sources/Photos/.', 'user_7'],
    ['user_7/sources/./a.txt', 'user_7'],
    ['user_7/sources/Photos\\.\\a.txt', 'user_7'],
  ])('%s (root %s) fails with "invalid relative path"', (id, root) => {
    expect(() => relativePathFromId(id, root)).toThrow('invalid relative path');
  });
});
