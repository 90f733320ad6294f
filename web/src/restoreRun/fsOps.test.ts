import { disk } from './testing/fakeDisk';
import { ensureFolders, findFreeName, pathExists } from './fsOps';

vi.mock('@webshell/api/fs', async () => (await import('./testing/fakeDisk')).fsModule);
vi.mock('@webshell/api/path', async () => (await import('./testing/fakeDisk')).pathModule);

beforeEach(() => disk.reset());

describe('ensureFolders', () => {
  it('makes only the missing levels, from the base down', async () => {
    disk.dir('/restore/Photos');
    await ensureFolders('/restore', '/restore/Photos/2020/june');
    const made = disk.calls.filter((c) => c.op === 'mkdir').map((c) => c.path);
    // An existing level answers "File exists", which counts as made.
    expect(made).toEqual(['/restore/Photos', '/restore/Photos/2020', '/restore/Photos/2020/june']);
    expect(disk.entries.get('/restore/Photos/2020/june')).toEqual({ kind: 'dir' });
  });

  it.each([
    ['the base itself', '/restore'],
    ['the base with a trailing slash', '/restore/'],
    ['a folder outside the base', '/elsewhere/x'],
  ])('makes nothing for %s', async (_, folder) => {
    disk.dir('/restore');
    await ensureFolders('/restore', folder);
    expect(disk.calls).toEqual([]);
  });

  it.each<[string, unknown]>([
    ['a message with "exist" in another case', new Error('Folder ALREADY EXISTS')],
    ['an EEXIST code', Object.assign(new Error('mkdir refused'), { code: 'eexist' })],
  ])('treats %s as a level already there', async (_, failure) => {
    disk.dir('/restore/a');
    disk.intercept = (call) => {
      if (call.op === 'mkdir' && call.path === '/restore/a') throw failure;
    };
    await ensureFolders('/restore', '/restore/a/b');
    expect(disk.entries.get('/restore/a/b')).toEqual({ kind: 'dir' });
  });

  it('fails with the text of a level that cannot be made', async () => {
    disk.dir('/restore');
    disk.allowed = ['/restore/a'];
    await expect(ensureFolders('/restore', '/restore/b/c')).rejects.toBe('forbidden path: /restore/b');
  });
});

describe('pathExists', () => {
  it('is true for a file and for a folder, false for nothing', async () => {
    disk.file('/r/a.txt', 'x');
    disk.dir('/r/sub');
    expect(await pathExists('/r/a.txt')).toBe(true);
    expect(await pathExists('/r/sub')).toBe(true);
    expect(await pathExists('/r/b.txt')).toBe(false);
  });

  it.each(['File does not exist', 'not found', 'ENOENT: no such file', 'Path NOT   EXIST'])(
    'takes a stat message "%s" as absence without listing the parent',
    async (text) => {
      disk.intercept = (call) => {
        if (call.op === 'stat') throw new Error(text);
      };
      expect(await pathExists('/r/a.txt')).toBe(false);
      expect(disk.calls.map((c) => c.op)).toEqual(['stat']);
    },
  );

  it('settles a bare-text stat failure by the parent listing, letter case included', async () => {
    disk.file('/r/A.txt', 'x');
    disk.intercept = (call) => {
      if (call.op === 'stat') throw 'access denied';
    };
    expect(await pathExists('/r/A.txt')).toBe(true);
    expect(await pathExists('/r/a.txt')).toBe(false);
  });

  it('is false for a text with no separator, which names no file in a folder, and lists nothing', async () => {
    disk.file('/photo.jpg', 'x');
    disk.intercept = (call) => {
      if (call.op === 'stat') throw 'access denied';
    };
    expect(await pathExists('photo.jpg')).toBe(false);
    expect(disk.calls.map((c) => c.op)).toEqual(['stat']);
  });

  it('fails with the stat failure when the parent cannot be listed either', async () => {
    disk.intercept = (call) => {
      if (call.op === 'stat') throw 'stat broke';
    };
    await expect(pathExists('/missing/a.txt')).rejects.toBe('stat broke');
  });
});

describe('findFreeName', () => {
  it.each([
    ['photo.jpg', '/r/photo_1.jpg'],
    ['archive.tar.gz', '/r/archive.tar_1.gz'],
    ['.gitignore', '/r/.gitignore_1'],
    ['.config.json', '/r/.config_1.json'],
    ['.env', '/r/.env_1'],
    ['README', '/r/README_1'],
    ['notes.', '/r/notes_1.'],
  ])('gives the first free variant of a taken %s', async (name, free) => {
    disk.file(`/r/${name}`, 'x');
    expect(await findFreeName(`/r/${name}`)).toBe(free);
  });

  it('gives the path itself when it is free, and skips taken numbers', async () => {
    disk.dir('/r');
    expect(await findFreeName('/r/photo.jpg')).toBe('/r/photo.jpg');
    disk.file('/r/photo.jpg', 'x');
    disk.file('/r/photo_1.jpg', 'x');
    expect(await findFreeName('/r/photo.jpg')).toBe('/r/photo_2.jpg');
  });

  it('gives up after 9999 taken variants', async () => {
    disk.file('/r/p.jpg', 'x');
    for (let n = 1; n <= 9999; n++) disk.file(`/r/p_${n}.jpg`, 'x');
    await expect(findFreeName('/r/p.jpg')).rejects.toThrow('Too many existing files; could not find an available name');
  });
});
