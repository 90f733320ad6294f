import windowsNames from '../../../tests/cases/windows_names.json';
import windowsPaths from '../../../tests/cases/windows_paths.json';
import {
  isSameOrInside, isWindowsAbsolutePath, isWindowsOnlyForm, lastSegment, normalizeSlashes, readsAsWindowsPath,
  relativePathFromId, splitExtension, windowsNameRefusal,
} from './paths';

// The page as one that runs on Windows, whose paths are all Windows paths.
function onWindowsPage(): void {
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Windows NT 10.0; Win64; x64) QtWebEngine/6.4');
}
afterEach(() => vi.restoreAllMocks());

describe('normalizeSlashes', () => {
  it.each<[string | null | undefined, string]>([
    ['\\\\nas\\share\\x', '/nas/share/x'],
    ['C:\\Photos\\', 'C:/Photos/'],
    ['/home/ann', '/home/ann'],
    // Off Windows a backslash that begins no Windows path is a character of a name.
    ['a//b\\\\c', 'a/b\\\\c'],
    ['/r/system-systemd\\x2dcryptsetup.slice', '/r/system-systemd\\x2dcryptsetup.slice'],
    [undefined, ''],
    [null, ''],
  ])('%s becomes %s', (path, form) => {
    expect(normalizeSlashes(path)).toBe(form);
  });

  it('on a Windows page every backslash is a separator', () => {
    onWindowsPage();
    expect(readsAsWindowsPath('a//b\\\\c')).toBe(true);
    expect(normalizeSlashes('a//b\\\\c')).toBe('a/b/c');
  });
});

// The same table as the window shell's core tests: what off Windows reads as a Windows path.
describe('isWindowsOnlyForm', () => {
  it.each(windowsPaths.windowsOnlyForm.map((c) => [c.path, c.windowsOnly, c.why] as const))('%j gives %s (%s)', (path, only) => {
    expect(isWindowsOnlyForm(path)).toBe(only);
    expect(readsAsWindowsPath(path)).toBe(only);
  });
});

// The same table as the file-system plug-in's tests.
describe('windowsNameRefusal', () => {
  it.each(windowsNames.windowsNameRefusal.map((c) => [c.name, c.refused, c.why] as const))('%j gives %j (%s)', (name, refused) => {
    expect(windowsNameRefusal(name)).toBe(refused);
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
    ['/r/a:b/C:x\\y.txt', 'C:x\\y.txt'],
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
    // Off Windows a backslash is part of a name: a sibling, not a folder below.
    ['/home/ann', '/home/ann\\x', false],
    ['/home/a\\b', '/home/a/b', false],
    ['/home/a\\b', '/home/a\\b/x', true],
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
    // Off Windows these are names: each lands, as itself, below the restore base.
    ['user_7/sources/F/a:b/inside.txt', 'user_7', 'F/a:b/inside.txt'],
    ['user_7/sources/C:drive-like.txt', 'user_7', 'C:drive-like.txt'],
    ['user_7/sources/F/system-systemd\\x2dcryptsetup.slice', 'user_7', 'F/system-systemd\\x2dcryptsetup.slice'],
    ['user_7/sources/..\\..\\b.txt', 'user_7', '..\\..\\b.txt'],
    ['user_7/sources/\\\\server\\share\\x', 'user_7', '\\\\server\\share\\x'],
    ['user_7/sources/Photos\\.\\a.txt', 'user_7', 'Photos\\.\\a.txt'],
    ['C:/x.txt', null, 'C:/x.txt'],
  ])('%s (root %s) gives %s', (id, root, relative) => {
    expect(relativePathFromId(id, root)).toBe(relative);
  });

  it.each<[string, string | null]>([
    ['user_7/sources/', 'user_7'],
    ['user_7/', 'user_7'],
    ['user_7/sources/../../etc/passwd', 'user_7'],
    ['user_7/sources/a/../../b.txt', 'user_7'],
    ['user_7/sources/a/..', 'user_7'],
    ['../outside.txt', null],
    ['user_7/sources/a//b.txt', 'user_7'],
    ['user_7/sources//etc/passwd', 'user_7'],
    ['user_7/sources/Photos/', 'user_7'],
    // A "." step names the folder that holds it: a file whose id ends in one would be written
    // over its own folder's place, or the restore base's.
    ['user_7/sources/.', 'user_7'],
    ['user_7/sources/Photos/.', 'user_7'],
    ['user_7/sources/./a.txt', 'user_7'],
  ])('%s (root %s) fails with "invalid relative path", in either form', (id, root) => {
    expect(() => relativePathFromId(id, root)).toThrow('invalid relative path');
    expect(() => relativePathFromId(id, root, true)).toThrow('invalid relative path');
  });

  // For a Windows restore base, a step the disk cannot hold fails with what it refuses: its "\\"
  // would split it into folders, its ":" could begin a drive.
  it.each<[string, string]>([
    ['user_7/sources/F/a:b/inside.txt', 'the disk refuses the character ":" in the name "a:b"'],
    ['user_7/sources/C:\\Windows\\x.dll', 'the disk refuses the character ":" in the name "C:\\Windows\\x.dll"'],
    ['user_7/sources/..\\..\\b.txt', 'the disk refuses the character "\\" in the name "..\\..\\b.txt"'],
    ['user_7/sources/\\\\server\\share\\x', 'the disk refuses the character "\\" in the name "\\\\server\\share\\x"'],
    ['user_7/sources/F/system-systemd\\x2dcryptsetup.slice', 'the disk refuses the character "\\" in the name "system-systemd\\x2dcryptsetup.slice"'],
    ['user_7/sources/F/notes.', 'the disk refuses the character "." at the end of the name "notes."'],
    ['C:/x.txt', 'the disk refuses the character ":" in the name "C:"'],
  ])('for a Windows base %s fails with %s', (id, failure) => {
    expect(() => relativePathFromId(id, id.startsWith('user_7/') ? 'user_7' : null, true)).toThrow(failure);
  });
});
