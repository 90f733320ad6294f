import { disk } from './testing/fakeDisk';
import { fakeService, json, text, type FakeService } from '../test/fakeService';
import { createRestoreWorker, type RestoreRunContext } from './restoreWorker';
import type { ConflictChoice, RestoreResult, RestoreWorker } from './types';

// Every round trip of the placement in one list: the path service's and the plug-in's.
const trips: string[] = [];
vi.mock('@webshell/api/fs', async () => (await import('./testing/fakeDisk')).fsModule);
vi.mock('@webshell/api/path', async () => {
  const { pathModule } = await import('./testing/fakeDisk');
  return {
    join: (...parts: string[]) => {
      trips.push(`join ${parts.join(' + ')}`);
      return pathModule.join(...parts);
    },
    dirname: (path: string) => {
      trips.push(`dirname ${path}`);
      return pathModule.dirname(path);
    },
  };
});

let service: FakeService;
beforeEach(() => {
  disk.reset();
  disk.dir('/restore');
  disk.intercept = (call) => {
    trips.push(`${call.op} ${call.path}`);
  };
  trips.length = 0;
  service = fakeService();
  service.on('GET', '/restore/download', text('bytes'));
  service.on('POST', '/restore/item/done', json({ ok: true }));
  service.on('POST', '/restore/item/failed', json({ ok: true }));
});

function runWorker(policy: ConflictChoice): { worker: RestoreWorker; results: RestoreResult[] } {
  const results: RestoreResult[] = [];
  const context: RestoreRunContext = {
    restoreBase: () => '/restore',
    accountRootName: 'user_7',
    conflictPolicy: policy,
    jobId: () => null,
    addBytes: () => undefined,
    addResult: (r) => results.push(r),
  };
  return { worker: createRestoreWorker(context), results };
}

const place = (worker: RestoreWorker, id: string) => worker({ id: `user_7/sources/${id}`, name: id, size: 5 }, new AbortController().signal);

describe('the folders of one run', () => {
  it.each([2, 10, 100])('the first file of a folder takes every step, each of the other %i files only its own', async (count) => {
    const { worker } = runWorker('rename');
    await place(worker, 'Photos/2020/f0.jpg');
    // A folder made just now needs no listing.
    expect(trips).toEqual([
      'join /restore + Photos/2020/f0.jpg',
      'dirname /restore/Photos/2020/f0.jpg',
      'join /restore + Photos',
      'mkdir /restore/Photos',
      'join /restore/Photos + 2020',
      'mkdir /restore/Photos/2020',
      'stat /restore/Photos/2020/f0.jpg',
      'writeFile /restore/Photos/2020/f0.jpg',
    ]);
    for (let i = 1; i <= count; i++) {
      trips.length = 0;
      await place(worker, `Photos/2020/f${i}.jpg`);
      expect(trips).toEqual([`join /restore + Photos/2020/f${i}.jpg`, `stat /restore/Photos/2020/f${i}.jpg`, `writeFile /restore/Photos/2020/f${i}.jpg`]);
    }
    // Another folder is a first again, down to the level it shares.
    trips.length = 0;
    await place(worker, 'Photos/2021/g.jpg');
    expect(trips.filter((t) => t.startsWith('mkdir') || t.startsWith('readDir'))).toEqual([
      'mkdir /restore/Photos',
      'mkdir /restore/Photos/2021',
    ]);
  });

  it('a new run learns its folders afresh', async () => {
    await place(runWorker('rename').worker, 'a/x.txt');
    trips.length = 0;
    await place(runWorker('rename').worker, 'a/y.txt');
    // A folder that was there already is listed by its first existence test, and nothing in it
    // is removed.
    expect(trips.filter((t) => t.startsWith('mkdir') || t.startsWith('readDir') || t.startsWith('remove'))).toEqual([
      'mkdir /restore/a',
      'readDir /restore/a',
    ]);
  });

  it('keeps the conflict rules for files the run wrote, files that were there and files that came or went since', async () => {
    disk.file('/restore/a/taken.jpg', 'old');
    disk.file('/restore/a/gone.jpg', 'old');
    const { worker, results } = runWorker('rename');
    await place(worker, 'a/first.jpg');
    await place(worker, 'a/taken.jpg');
    await place(worker, 'a/taken.jpg');
    disk.file('/restore/a/later.jpg', 'made by someone else');
    await place(worker, 'a/later.jpg');
    disk.entries.delete('/restore/a/gone.jpg');
    await place(worker, 'a/gone.jpg');
    expect(results.map((r) => r.finalPath)).toEqual([
      '/restore/a/first.jpg',
      '/restore/a/taken_1.jpg',
      '/restore/a/taken_2.jpg',
      '/restore/a/later_1.jpg',
      '/restore/a/gone.jpg',
    ]);
    expect(disk.text('/restore/a/later.jpg')).toBe('made by someone else');
  });

  it('skip: a file that appears beside the run’s own is left alone', async () => {
    const { worker, results } = runWorker('skip');
    await place(worker, 'a/1.txt');
    disk.file('/restore/a/2.txt', 'theirs');
    await expect(place(worker, 'a/2.txt')).resolves.toBe('skipped');
    expect(results.map((r) => r.status)).toEqual(['done', 'skipped']);
    expect(disk.text('/restore/a/2.txt')).toBe('theirs');
  });

  it('a folder that could not be made is tried again for the next file', async () => {
    let refusals = 1;
    disk.intercept = (call) => {
      if (call.op === 'mkdir' && refusals-- > 0) throw 'Permission denied (os error 13)';
    };
    const { worker, results } = runWorker('rename');
    await expect(place(worker, 'a/1.txt')).rejects.toBe('Permission denied (os error 13)');
    await place(worker, 'a/2.txt');
    expect(results.map((r) => [r.status, r.requestedPath])).toEqual([
      ['failed', 'user_7/sources/a/1.txt'],
      ['done', '/restore/a/2.txt'],
    ]);
  });
});
