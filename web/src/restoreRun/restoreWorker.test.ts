import { disk } from './testing/fakeDisk';
import { fakeService, json, status, text, type FakeService, type Reply } from '../test/fakeService';
import { createRestoreWorker, type RestoreRunContext } from './restoreWorker';
import { RestoreRunner } from './RestoreRunner';
import { summarizeResults } from './summarizeResults';
import type { ConflictChoice, RestoreItem, RestoreResult } from './types';

vi.mock('@webshell/api/fs', async () => (await import('./testing/fakeDisk')).fsModule);
vi.mock('@webshell/api/path', async () => (await import('./testing/fakeDisk')).pathModule);

const DOWNLOAD = '/restore/download';

interface Harness {
  context: RestoreRunContext;
  results: RestoreResult[];
  bytes: { count: number };
}

function harness(options: { policy?: ConflictChoice; jobId?: string | null; base?: string | null } = {}): Harness {
  const results: RestoreResult[] = [];
  const bytes = { count: 0 };
  const context: RestoreRunContext = {
    restoreBase: () => (options.base === undefined ? '/restore' : options.base),
    accountRootName: 'user_7',
    conflictPolicy: options.policy ?? 'rename',
    jobId: () => (options.jobId === undefined ? 'job-1' : options.jobId),
    addBytes: (n) => (bytes.count += n),
    addResult: (r) => results.push(r),
  };
  return { context, results, bytes };
}

const item = (id: string, size: number | null = 5): RestoreItem => ({ id, name: id, size });
const run = (h: Harness, it: RestoreItem) => createRestoreWorker(h.context)(it, new AbortController().signal);

let service: FakeService;
beforeEach(() => {
  disk.reset();
  disk.dir('/restore');
  service = fakeService();
  service.on('POST', '/restore/item/done', json({ ok: true }));
  service.on('POST', '/restore/item/failed', json({ ok: true }));
});
afterEach(() => vi.useRealTimers());

const bodies = (path: string) => service.requestsTo('POST', path).map((r) => JSON.parse(r.body ?? 'null'));

describe('download retries', () => {
  it('503, 503, then success: written after waits of 400 ms and 800 ms, three requests', async () => {
    vi.useFakeTimers();
    service.once('GET', DOWNLOAD, status(503)).once('GET', DOWNLOAD, text('busy', 503)).once('GET', DOWNLOAD, text('hello'));
    const h = harness();
    const done = run(h, item('user_7/sources/a.txt'));
    await vi.advanceTimersByTimeAsync(399);
    expect(service.requestsTo('GET', DOWNLOAD)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(service.requestsTo('GET', DOWNLOAD)).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(799);
    expect(service.requestsTo('GET', DOWNLOAD)).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    await expect(done).resolves.toBe('done');
    expect(service.requestsTo('GET', DOWNLOAD)).toHaveLength(3);
    expect(service.requests[0].path).toBe('/restore/download?path=user_7%2Fsources%2Fa.txt');
    expect(disk.text('/restore/a.txt')).toBe('hello');
    expect(bodies('/restore/item/done')).toEqual([{ job_id: 'job-1', item_id: 'user_7/sources/a.txt', bytes: 5 }]);
  });

  it('three 503s fail with the download text after two waits, and the failure is reported', async () => {
    vi.useFakeTimers();
    service.on('GET', DOWNLOAD, text('x'.repeat(300), 503));
    const h = harness();
    const done = run(h, item('user_7/sources/a.txt'));
    const settled = expect(done).rejects.toThrow(`Download failed for user_7/sources/a.txt (HTTP 503): ${'x'.repeat(160)}`);
    await vi.advanceTimersByTimeAsync(1200);
    await settled;
    expect(service.requestsTo('GET', DOWNLOAD)).toHaveLength(3);
    expect(h.results).toEqual([
      expect.objectContaining({ status: 'failed', requestedPath: 'user_7/sources/a.txt', finalPath: '', bytes: 0 }),
    ]);
    expect(bodies('/restore/item/failed')[0].error).toMatch(/^Download failed for user_7\/sources\/a.txt \(HTTP 503\): x{160}$/);
  });

  // A download whose body breaks off, as when the service is killed while it sends.
  const broken = () => new Response(new ReadableStream({ start: (c) => c.error(new TypeError('network error')) }));
  const ok = () => text('hello');
  const no: Reply = 'refuse';
  const st = (code: number, body = ''): Reply => () => text(body, code);
  it.each<[string, number, Reply[], string | null]>([
    ['no reply, then success', 2, [no, ok], null],
    ['no reply twice, then success', 3, [no, no, ok], null],
    ['no reply three times', 3, [no, no, no], 'Failed to fetch'],
    ['a body broken off, then success', 2, [broken, ok], null],
    ['no reply, 503, then success', 3, [no, st(503), ok], null],
    ['502, then success', 2, [st(502), ok], null],
    ['504 three times', 3, [st(504), st(504), st(504)], 'Download failed for user_7/sources/a.txt (HTTP 504): '],
    ['404', 1, [st(404, 'nope')], 'Download failed for user_7/sources/a.txt (HTTP 404): nope'],
    ['500', 1, [st(500, 'nope')], '(HTTP 500): nope'],
    ['429', 1, [st(429)], '(HTTP 429)'],
    ['no reply, then 404', 2, [no, st(404)], '(HTTP 404)'],
  ])('%s: %i request(s)', async (_, requests, replies, failure) => {
    vi.useFakeTimers();
    for (const reply of replies) service.once('GET', DOWNLOAD, reply);
    const h = harness();
    const done = run(h, item('user_7/sources/a.txt'));
    const settled = failure === null ? expect(done).resolves.toBe('done') : expect(done).rejects.toThrow(failure);
    await vi.advanceTimersByTimeAsync(1200);
    await settled;
    expect(service.requestsTo('GET', DOWNLOAD)).toHaveLength(requests);
    expect(disk.text('/restore/a.txt')).toBe(failure === null ? 'hello' : undefined);
    expect(h.results.map((r) => r.status)).toEqual([failure === null ? 'done' : 'failed']);
  });
  // One worker, as one run: once a file has had no reply to any of its tries, the service is
  // taken for gone and each following file makes one try, without waits, until a reply comes.
  it('after a file with no reply to its three tries, the next files make one try each until a reply comes', async () => {
    vi.useFakeTimers();
    const h = harness();
    const lost: string[] = [];
    h.context.reportLost = (id) => lost.push(id);
    const worker = createRestoreWorker(h.context);
    const signal = new AbortController().signal;
    const steps: [string, Reply[], number, string][] = [
      ['a', ['refuse', 'refuse', 'refuse'], 1200, 'failed'],
      ['b', ['refuse'], 0, 'failed'],
      ['c', ['refuse'], 0, 'failed'],
      // A reply, though a busy one: the service is back, and the file gets its waits again.
      ['d', [status(503), text('hello')], 400, 'done'],
      ['e', ['refuse', text('hello')], 400, 'done'],
    ];
    for (const [name, replies, waited, outcome] of steps) {
      const before = service.requestsTo('GET', DOWNLOAD).length;
      for (const reply of replies) service.once('GET', DOWNLOAD, reply);
      const done = worker(item(`user_7/sources/${name}.txt`), signal).then(() => 'done', () => 'failed');
      await vi.advanceTimersByTimeAsync(waited);
      await expect(Promise.race([done, Promise.resolve('still running')])).resolves.toBe(outcome);
      expect([name, service.requestsTo('GET', DOWNLOAD).length - before]).toEqual([name, replies.length]);
    }
    expect(h.results.map((r) => r.status)).toEqual(['failed', 'failed', 'failed', 'done', 'done']);
    // A failure report could not reach the service either: the job is told that it was lost, so
    // that it stays open with those files pending.
    expect(service.requestsTo('POST', '/restore/item/failed')).toEqual([]);
    expect(lost).toEqual(['user_7/sources/a.txt', 'user_7/sources/b.txt', 'user_7/sources/c.txt']);
    expect(bodies('/restore/item/done').map((b) => b.item_id)).toEqual(['user_7/sources/d.txt', 'user_7/sources/e.txt']);
  });
});

describe('placing the file', () => {
  beforeEach(() => {
    service.on('GET', DOWNLOAD, text('new!!'));
  });

  it('makes the missing folders and counts the downloaded bytes', async () => {
    disk.dir('/restore/Photos');
    const h = harness();
    await run(h, item('user_7/sources/Photos/2020/a.jpg'));
    expect(disk.text('/restore/Photos/2020/a.jpg')).toBe('new!!');
    // The body is kept on the restore base's disk while it downloads, so the write moves no bytes.
    expect(disk.stagedNear).toEqual(['/restore']);
    expect(disk.calls.filter((c) => c.op === 'mkdir').map((c) => c.path)).toEqual(['/restore/Photos', '/restore/Photos/2020']);
    expect(h.bytes.count).toBe(5);
    expect(h.results).toEqual([
      expect.objectContaining({ status: 'done', requestedPath: '/restore/Photos/2020/a.jpg', finalPath: '/restore/Photos/2020/a.jpg', bytes: 5 }),
    ]);
  });

  it('puts a file without folders straight into the base, making no folder', async () => {
    await run(harness(), item('user_7/sources/a.txt'));
    expect(disk.files()).toEqual(['/restore/a.txt']);
    expect(disk.calls.some((c) => c.op === 'mkdir')).toBe(false);
  });

  it('rename: writes a free name beside the taken one', async () => {
    disk.file('/restore/photo.jpg', 'old');
    disk.file('/restore/photo_1.jpg', 'old');
    const h = harness({ policy: 'rename' });
    await run(h, item('user_7/sources/photo.jpg'));
    expect(disk.text('/restore/photo.jpg')).toBe('old');
    expect(disk.text('/restore/photo_2.jpg')).toBe('new!!');
    expect(h.results[0]).toMatchObject({ requestedPath: '/restore/photo.jpg', finalPath: '/restore/photo_2.jpg', status: 'done' });
  });

  it('overwrite: replaces the content', async () => {
    disk.file('/restore/a.txt', 'old');
    const h = harness({ policy: 'overwrite' });
    await run(h, item('user_7/sources/a.txt'));
    expect(disk.text('/restore/a.txt')).toBe('new!!');
    expect(h.results[0]).toMatchObject({ requestedPath: '/restore/a.txt', finalPath: '/restore/a.txt', status: 'done' });
  });

  it('overwrite: a folder at the target makes the write fail with its own text', async () => {
    disk.dir('/restore/a.txt');
    const h = harness({ policy: 'overwrite' });
    const error = 'failed to write /restore/a.txt: Is a directory (os error 21)';
    await expect(run(h, item('user_7/sources/a.txt'))).rejects.toBe(error);
    expect(h.results[0]).toMatchObject({ status: 'failed', finalPath: '/restore/a.txt', error });
    expect(bodies('/restore/item/failed')).toEqual([{ job_id: 'job-1', item_id: 'user_7/sources/a.txt', error }]);
  });

  it('skip: writes and reports nothing, but the bytes still count', async () => {
    disk.file('/restore/a.txt', 'old');
    const h = harness({ policy: 'skip' });
    await expect(run(h, item('user_7/sources/a.txt'))).resolves.toBe('skipped');
    expect(disk.text('/restore/a.txt')).toBe('old');
    expect(disk.calls.some((c) => c.op === 'writeFile')).toBe(false);
    expect(h.bytes.count).toBe(5);
    expect(h.results).toEqual([expect.objectContaining({ status: 'skipped', requestedPath: '/restore/a.txt', finalPath: '', bytes: 0 })]);
    expect(h.results[0]).not.toHaveProperty('error');
    expect(service.requestsTo('POST', '/restore/item/done')).toHaveLength(0);
    expect(service.requestsTo('POST', '/restore/item/failed')).toHaveLength(0);
  });

  it('sends no reports without a job id', async () => {
    await run(harness({ jobId: null }), item('user_7/sources/a.txt'));
    expect(service.requestsTo('POST', '/restore/item/done')).toHaveLength(0);
  });

  it('fails without a restore base, making no record and no request', async () => {
    const h = harness({ base: null });
    await expect(run(h, item('user_7/sources/a.txt'))).rejects.toThrow('No restore base selected');
    expect(h.results).toEqual([]);
    expect(service.requests).toHaveLength(0);
  });

  it.each([
    'user_7/sources/',
    'user_7/sources/../../../etc/cron.d/x',
    'user_7/sources/a/../../x',
    'user_7/sources//etc/x',
  ])('refuses the id %s with "invalid relative path" and writes nothing', async (id) => {
    const h = harness();
    await expect(run(h, item(id))).rejects.toThrow('invalid relative path');
    expect(disk.calls.filter((c) => c.op === 'writeFile' || c.op === 'mkdir')).toEqual([]);
    expect(h.results[0]).toMatchObject({ status: 'failed', requestedPath: id, error: 'invalid relative path' });
    expect(bodies('/restore/item/failed')[0]).toEqual({ job_id: 'job-1', item_id: id, error: 'invalid relative path' });
  });

  // Names of the system they are on: off Windows a colon, a leading letter and colon, and a
  // backslash are characters of a name, in the folders the worker makes one by one and in the
  // free names it picks beside a taken one.
  it('names with a colon, a drive-like start or a backslash come back at their own names, and get free names beside themselves', async () => {
    const ids = [
      'user_7/sources/F/a:b/inside.txt',
      'user_7/sources/F/C:drive-like.txt',
      'user_7/sources/F/a\\b/system-systemd\\x2dcryptsetup.slice',
      'user_7/sources/F/C:\\Windows\\x.dll',
    ];
    for (const id of ids) await expect(run(harness(), item(id))).resolves.toBe('done');
    const own = ['/restore/F/a:b/inside.txt', '/restore/F/C:drive-like.txt', '/restore/F/a\\b/system-systemd\\x2dcryptsetup.slice', '/restore/F/C:\\Windows\\x.dll'];
    expect(disk.files()).toEqual([...own].sort());
    // Each item is run by a worker of its own, which makes its chain from the base down again.
    expect(new Set(disk.calls.filter((c) => c.op === 'mkdir').map((c) => c.path))).toEqual(new Set(['/restore/F', '/restore/F/a:b', '/restore/F/a\\b']));
    const h = harness({ policy: 'rename' });
    for (const id of ids) await run(h, item(id));
    expect(h.results.map((r) => r.finalPath)).toEqual([
      '/restore/F/a:b/inside_1.txt',
      '/restore/F/C:drive-like_1.txt',
      '/restore/F/a\\b/system-systemd\\x2dcryptsetup_1.slice',
      '/restore/F/C:\\Windows\\x_1.dll',
    ]);
    expect(disk.files()).toHaveLength(8);
  });

  // A Windows disk cannot hold such names: each of those items fails alone with what the disk
  // refuses, before anything is made, and is reported so.
  it('for a Windows restore base, a name the disk cannot hold fails its item alone with what the disk refuses', async () => {
    const h = harness({ base: 'C:\\Restore' });
    const refused: [string, string][] = [
      ['user_7/sources/F/a:b/inside.txt', 'the disk refuses the character ":" in the name "a:b"'],
      ['user_7/sources/F/a\\b.txt', 'the disk refuses the character "\\" in the name "a\\b.txt"'],
    ];
    for (const [id, failure] of refused) await expect(run(h, item(id))).rejects.toThrow(failure);
    expect(disk.calls.filter((c) => c.op === 'writeFile' || c.op === 'mkdir')).toEqual([]);
    expect(bodies('/restore/item/failed')).toEqual(refused.map(([id, error]) => ({ job_id: 'job-1', item_id: id, error })));
    expect(h.results.map((r) => r.status)).toEqual(['failed', 'failed']);
  });

  it('a path outside the allowed folder fails with the plug-in text', async () => {
    disk.allowed = ['/elsewhere'];
    await expect(run(harness(), item('user_7/sources/a.txt'))).rejects.toBe('forbidden path: /restore/a.txt');
  });

  describe('the existence test while the file downloads', () => {
    // A download that answers only when the test lets it.
    function heldDownload(body: string | number) {
      let release: () => void = () => undefined;
      const answered = new Promise<void>((resolve) => (release = resolve));
      service.once('GET', DOWNLOAD, async () => {
        await answered;
        return typeof body === 'number' ? status(body) : text(body);
      });
      return release;
    }
    const opsSoFar = () => disk.calls.map((c) => `${c.op} ${c.path}`);

    it('is asked during the download for a folder the run has placed, and only after it for a new folder', async () => {
      vi.useFakeTimers();
      const h = harness({ policy: 'skip' });
      const worker = createRestoreWorker(h.context);
      const signal = new AbortController().signal;
      service.on('GET', DOWNLOAD, text('first'));
      await worker(item('user_7/sources/Photos/a.jpg'), signal);

      // A new folder: nothing is made or asked before the bytes are there.
      disk.calls = [];
      let release = heldDownload('other');
      let done = worker(item('user_7/sources/Docs/b.pdf'), signal);
      await vi.waitFor(() => expect(service.requestsTo('GET', DOWNLOAD)).toHaveLength(2));
      // A second passes with the download held, and all that was set off before has run.
      await vi.advanceTimersByTimeAsync(1000);
      expect(opsSoFar()).toEqual([]);
      release();
      await expect(done).resolves.toBe('done');
      // A folder made just now holds nothing: the test needs no listing.
      expect(opsSoFar()).toEqual(['mkdir /restore/Docs', 'stat /restore/Docs/b.pdf', 'writeFile /restore/Docs/b.pdf']);

      // A placed folder: the target is looked up while the download is still held, and a file
      // that stands there then is skipped once the download ends.
      disk.calls = [];
      disk.file('/restore/Photos/c.jpg', 'the user’s own');
      release = heldDownload('ours');
      done = worker(item('user_7/sources/Photos/c.jpg'), signal);
      await vi.waitFor(() => expect(opsSoFar()).toEqual(['stat /restore/Photos/c.jpg']));
      release();
      await expect(done).resolves.toBe('skipped');
      expect(disk.text('/restore/Photos/c.jpg')).toBe('the user’s own');
      expect(opsSoFar()).toEqual(['stat /restore/Photos/c.jpg']);
    });

    it.each<[string, string | number, string]>([
      ['a failed download keeps its own error', 404, 'Download failed for user_7/sources/Photos/c.jpg (HTTP 404): '],
      ['a made download fails with the test’s error', 'ours', 'Permission denied (os error 13)'],
    ])('a test that fails: %s', async (_, body, failure) => {
      // The folder's first file was there already and the folder cannot be listed, so the run
      // holds no listing of the folder that could settle the failed test.
      disk.file('/restore/Photos/a.jpg', 'old');
      const h = harness({ policy: 'overwrite' });
      const worker = createRestoreWorker(h.context);
      const signal = new AbortController().signal;
      service.on('GET', DOWNLOAD, text('first'));
      disk.intercept = (call) => {
        if (call.op === 'readDir') throw 'Permission denied (os error 13)';
      };
      await worker(item('user_7/sources/Photos/a.jpg'), signal);
      disk.intercept = (call) => {
        if (call.op === 'stat' || call.op === 'readDir') throw 'Permission denied (os error 13)';
      };
      const release = heldDownload(body);
      const done = worker(item('user_7/sources/Photos/c.jpg'), signal);
      const settled = expect(done).rejects.toThrow(failure);
      await vi.waitFor(() => expect(disk.calls.some((c) => c.path === '/restore/Photos/c.jpg')).toBe(true));
      release();
      await settled;
      expect(h.results[1]).toMatchObject({ status: 'failed', finalPath: '', error: expect.stringContaining(failure) });
      expect(disk.files()).toEqual(['/restore/Photos/a.jpg']);
    });
  });

  // The body waits in the shell from the download to the write; no ending may leave it there.
  const endings: [string, ConflictChoice, () => void][] = [
    ['placed', 'rename', () => undefined],
    ['skipped', 'skip', () => disk.file('/restore/a.txt', 'old')],
    ['failed before the write', 'rename', () => void (disk.allowed = ['/elsewhere'])],
    ['failed by the write', 'overwrite', () => disk.dir('/restore/a.txt')],
  ];
  it.each(endings)('%s: no downloaded body stays held', async (_name, policy, arrange) => {
    arrange();
    await run(harness({ policy }), item('user_7/sources/a.txt')).catch(() => undefined);
    expect(service.requestsTo('GET', DOWNLOAD)).toHaveLength(1);
    expect(disk.held.size).toBe(0);
  });
});

// The user's disk changes while a run goes on: the test before a write is a guess, and the write
// itself decides.
describe('the disk changing under a run', () => {
  // A download that answers only when the test lets it.
  function heldDownload(body: string) {
    let release: () => void = () => undefined;
    const answered = new Promise<void>((resolve) => (release = resolve));
    service.once('GET', DOWNLOAD, async () => {
      await answered;
      return text(body);
    });
    return release;
  }

  // What the user makes at the target while it downloads, and what each policy leaves.
  it.each<[ConflictChoice, 'file' | 'folder', string, Record<string, string>]>([
    ['skip', 'file', 'skipped', { '/restore/Photos/c.jpg': 'the user’s own' }],
    ['rename', 'file', 'done', { '/restore/Photos/c.jpg': 'the user’s own', '/restore/Photos/c_1.jpg': 'ours' }],
    ['overwrite', 'file', 'done', { '/restore/Photos/c.jpg': 'ours' }],
    ['skip', 'folder', 'skipped', {}],
    ['rename', 'folder', 'done', { '/restore/Photos/c_1.jpg': 'ours' }],
    ['overwrite', 'folder', 'failed', {}],
  ])('%s: a %s the user makes at the target while it downloads is treated as if it had been there', async (policy, made, outcome, after) => {
    const h = harness({ policy });
    const worker = createRestoreWorker(h.context);
    const signal = new AbortController().signal;
    service.once('GET', DOWNLOAD, text('first'));
    await worker(item('user_7/sources/Photos/a.jpg'), signal);
    const release = heldDownload('ours');
    const done = worker(item('user_7/sources/Photos/c.jpg'), signal);
    // The run has asked whether the target is free, and heard that it is.
    await vi.waitFor(() => expect(disk.calls.map((c) => `${c.op} ${c.path}`)).toContain('stat /restore/Photos/c.jpg'));
    if (made === 'file') disk.file('/restore/Photos/c.jpg', 'the user’s own');
    else disk.file('/restore/Photos/c.jpg/inside.txt', 'the user’s own');
    release();
    if (outcome === 'failed') {
      await expect(done).rejects.toBe('failed to write /restore/Photos/c.jpg: Is a directory (os error 21)');
    } else {
      await expect(done).resolves.toBe(outcome);
    }
    for (const [path, content] of Object.entries(after)) expect(disk.text(path)).toBe(content);
    const theirs = made === 'folder' ? ['/restore/Photos/c.jpg/inside.txt'] : [];
    expect(disk.files()).toEqual(['/restore/Photos/a.jpg', ...theirs, ...Object.keys(after)].sort());
    if (made === 'folder') expect(disk.text('/restore/Photos/c.jpg/inside.txt')).toBe('the user’s own');
    expect(h.results[1]).toMatchObject({
      status: outcome,
      requestedPath: '/restore/Photos/c.jpg',
      finalPath: policy === 'skip' ? '' : (Object.keys(after).at(-1) ?? '/restore/Photos/c.jpg'),
    });
    expect(summarizeResults(h.results, [])).toMatchObject({ renamed: policy === 'rename' ? 1 : 0, skipped: policy === 'skip' ? 1 : 0 });
    expect(disk.held.size).toBe(0);
  });

  it('a folder removed after the run made it is made again, and every later file of it restored', async () => {
    service.on('GET', DOWNLOAD, text('bytes'));
    const h = harness();
    const worker = createRestoreWorker(h.context);
    const signal = new AbortController().signal;
    await worker(item('user_7/sources/a/b/1.txt'), signal);
    // The user tidies up.
    for (const path of [...disk.entries.keys()]) if (path.startsWith('/restore/a')) disk.entries.delete(path);
    for (const n of [2, 3, 4]) await expect(worker(item(`user_7/sources/a/b/${n}.txt`), signal)).resolves.toBe('done');
    expect(disk.files()).toEqual(['/restore/a/b/2.txt', '/restore/a/b/3.txt', '/restore/a/b/4.txt']);
    expect(h.results.map((r) => r.status)).toEqual(['done', 'done', 'done', 'done']);
    // Made again once: the later files find it as for any placed folder.
    expect(disk.calls.filter((c) => c.op === 'mkdir').map((c) => c.path)).toEqual(['/restore/a', '/restore/a/b', '/restore/a', '/restore/a/b']);
    expect(disk.calls.filter((c) => c.op === 'writeFile')).toHaveLength(5);
  });

  it('a folder that cannot be made again fails the file with the write’s own text', async () => {
    service.on('GET', DOWNLOAD, text('bytes'));
    const h = harness();
    const worker = createRestoreWorker(h.context);
    const signal = new AbortController().signal;
    await worker(item('user_7/sources/a/1.txt'), signal);
    disk.entries.delete('/restore/a/1.txt');
    disk.entries.delete('/restore/a');
    disk.intercept = (call) => {
      if (call.op === 'mkdir') throw 'Permission denied (os error 13)';
    };
    await expect(worker(item('user_7/sources/a/2.txt'), signal)).rejects.toBe('Permission denied (os error 13)');
    expect(h.results[1]).toMatchObject({ status: 'failed', error: 'Permission denied (os error 13)' });
    expect(disk.held.size).toBe(0);
  });

  it('after its folder is made again, the path to write is chosen again: a free name picked before is not kept', async () => {
    service.on('GET', DOWNLOAD, text('ours'));
    disk.file('/restore/a/photo.jpg', 'the user’s');
    const h = harness({ policy: 'rename' });
    const worker = createRestoreWorker(h.context);
    const signal = new AbortController().signal;
    await worker(item('user_7/sources/a/first.jpg'), signal);
    // The user tidies the folder away just as the file that was to go beside theirs is written.
    disk.intercept = (call) => {
      if (call.op !== 'writeFile' || call.path !== '/restore/a/photo_1.jpg') return;
      disk.intercept = null;
      for (const path of [...disk.entries.keys()]) if (path.startsWith('/restore/a')) disk.entries.delete(path);
    };
    await expect(worker(item('user_7/sources/a/photo.jpg'), signal)).resolves.toBe('done');
    expect(disk.files()).toEqual(['/restore/a/photo.jpg']);
    expect(h.results[1]).toMatchObject({ status: 'done', requestedPath: '/restore/a/photo.jpg', finalPath: '/restore/a/photo.jpg' });
    expect(summarizeResults(h.results, [])).toMatchObject({ created: 2, renamed: 0 });
  });

  // Files of the form the shell gives its staging files are the user's like any other: the pages
  // remove nothing (the shell clears its own leftovers, by its record of them).
  it('two runs into one folder remove nothing, files of the staging form included, and the second skips all the first restored', async () => {
    const users = { '/restore/.photo.jpg.fedcba9876543210.part': 'the user’s photo', '/restore/old/.notes.txt.00112233445566aa.part': 'the user’s notes' };
    for (const [path, content] of Object.entries(users)) disk.file(path, content);
    service.on('GET', DOWNLOAD, (request) => text(`restored ${new URL(request.url).searchParams.get('path')}`));
    const ids = ['user_7/sources/.kept.jpg.0123456789abcdef.part', 'user_7/sources/old/x.jpg'];
    for (const [run, policy] of [[1, 'rename'], [2, 'skip']] as const) {
      const h = harness({ policy });
      const worker = createRestoreWorker(h.context);
      for (const id of ids) await worker(item(id), new AbortController().signal);
      expect(h.results.map((r) => r.status)).toEqual(run === 1 ? ['done', 'done'] : ['skipped', 'skipped']);
    }
    for (const [path, content] of Object.entries(users)) expect(disk.text(path)).toBe(content);
    expect(disk.text('/restore/.kept.jpg.0123456789abcdef.part')).toBe(`restored ${ids[0]}`);
    expect(disk.text('/restore/old/x.jpg')).toBe(`restored ${ids[1]}`);
    expect(disk.files()).toEqual([...Object.keys(users), '/restore/.kept.jpg.0123456789abcdef.part', '/restore/old/x.jpg'].sort());
    expect(disk.calls.filter((c) => c.op === 'remove')).toEqual([]);
  });
});

describe('a refusal on our side while a body is handed over', () => {
  it('ends the file at once with the shell’s reason, reported, without another try; the next file goes on as usual', async () => {
    vi.useFakeTimers();
    const reason = 'failed to write /restore: No space left on device (os error 28)';
    service.once('GET', DOWNLOAD, text('a body too large')).once('GET', DOWNLOAD, status(503)).once('GET', DOWNLOAD, text('fits'));
    const h = harness();
    const lost: string[] = [];
    h.context.reportLost = (id) => lost.push(id);
    const worker = createRestoreWorker(h.context);
    const signal = new AbortController().signal;
    disk.stagingRefusal = reason;
    const first = expect(worker(item('user_7/sources/big.bin'), signal)).rejects.toThrow(reason);
    // No wait for another try: the file ends with no time passing.
    await vi.advanceTimersByTimeAsync(0);
    await first;
    expect(service.requestsTo('GET', DOWNLOAD)).toHaveLength(1);
    expect(h.results[0]).toMatchObject({ status: 'failed', error: reason });
    expect(bodies('/restore/item/failed')).toEqual([{ job_id: 'job-1', item_id: 'user_7/sources/big.bin', error: reason }]);
    expect(lost).toEqual([]);
    // The service was never taken for gone: the next file gets its waits and tries.
    disk.stagingRefusal = null;
    const next = worker(item('user_7/sources/small.txt'), signal);
    await vi.advanceTimersByTimeAsync(400);
    await expect(next).resolves.toBe('done');
    expect(service.requestsTo('GET', DOWNLOAD)).toHaveLength(3);
    expect(disk.text('/restore/small.txt')).toBe('fits');
  });
});

describe('failures whose report fails', () => {
  // Each failure, then what the service does with the reports: the item always keeps a failed
  // record with its own error, and a failure the service never heard of is told to the run.
  it.each<[string, () => void, string, string, boolean, boolean]>([
    ['404, failure report 503', () => service.on('GET', DOWNLOAD, status(404)).on('POST', '/restore/item/failed', status(503)), 'Download failed for user_7/sources/a.txt (HTTP 404): ', '', false, true],
    ['done report refused, failure report refused', () => service.on('POST', '/restore/item/done', 'refuse').on('POST', '/restore/item/failed', 'refuse'), 'Failed to fetch', '/restore/a.txt', true, true],
    ['done report 500, failure report taken', () => service.on('POST', '/restore/item/done', status(500)), 'restoreItemDone HTTP 500', '/restore/a.txt', true, false],
  ])('%s', async (_, arrange, error, finalPath, written, lost) => {
    vi.useFakeTimers();
    service.on('GET', DOWNLOAD, text('12345'));
    arrange();
    const h = harness();
    const lostIds: string[] = [];
    const unreportedWrites = new Map<string, string>();
    h.context.reportLost = (id) => lostIds.push(id);
    h.context.unreportedWrites = unreportedWrites;
    const settled = expect(run(h, item('user_7/sources/a.txt'))).rejects.toThrow(error);
    await vi.advanceTimersByTimeAsync(1200);
    await settled;
    expect(h.results).toEqual([expect.objectContaining({ status: 'failed', error: expect.stringContaining(error), finalPath, bytes: 0 })]);
    expect(disk.text('/restore/a.txt')).toBe(written ? '12345' : undefined);
    expect(unreportedWrites.get('user_7/sources/a.txt')).toBe(written ? '/restore/a.txt' : undefined);
    expect(lostIds).toEqual(lost ? ['user_7/sources/a.txt'] : []);
    expect(summarizeResults(h.results, [item('user_7/sources/a.txt')])).toMatchObject({ created: 0, failed: 1 });
    expect(bodies('/restore/item/failed')).toEqual([{ job_id: 'job-1', item_id: 'user_7/sources/a.txt', error: h.results[0].error }]);
  });

  it('a file written earlier whose done report was lost is written again in its own place, not beside itself', async () => {
    service.on('GET', DOWNLOAD, text('fresh'));
    disk.file('/restore/photo.jpg', 'the user’s own');
    disk.file('/restore/photo_1.jpg', 'ours, cut');
    const h = harness({ policy: 'rename' });
    const unreportedWrites = new Map([['user_7/sources/photo.jpg', '/restore/photo_1.jpg']]);
    h.context.unreportedWrites = unreportedWrites;
    await run(h, item('user_7/sources/photo.jpg'));
    expect(disk.files()).toEqual(['/restore/photo.jpg', '/restore/photo_1.jpg']);
    expect(disk.text('/restore/photo_1.jpg')).toBe('fresh');
    expect(disk.text('/restore/photo.jpg')).toBe('the user’s own');
    expect(h.results[0]).toMatchObject({ status: 'done', requestedPath: '/restore/photo.jpg', finalPath: '/restore/photo_1.jpg' });
    expect(unreportedWrites.size).toBe(0);
  });
});

describe('cancel', () => {
  it('a cancel during the download ends the item canceled, reported to nobody', async () => {
    service.on('GET', DOWNLOAD, 'hang');
    const h = harness();
    const runner = new RestoreRunner();
    const done = runner.start([item('user_7/sources/a.txt'), item('user_7/sources/b.txt')], createRestoreWorker(h.context));
    await vi.waitFor(() => expect(service.requestsTo('GET', DOWNLOAD)).toHaveLength(1));
    runner.cancel();
    await done;
    expect(h.results).toEqual([expect.objectContaining({ status: 'canceled', bytes: 0 })]);
    expect(h.results[0]).not.toHaveProperty('error');
    expect(runner.perFile.get('user_7/sources/a.txt')).toMatchObject({ status: 'canceled', error: 'Canceled' });
    expect(runner.perFile.get('user_7/sources/b.txt')?.status).toBe('skipped');
    expect(service.requestsTo('GET', DOWNLOAD)).toHaveLength(1);
    expect(service.requestsTo('POST', '/restore/item/failed')).toHaveLength(0);
    expect(disk.files()).toEqual([]);
  });

  it('a signal aborted during the wait between tries ends the item before the next try', async () => {
    vi.useFakeTimers();
    service.on('GET', DOWNLOAD, status(502));
    const h = harness();
    const controller = new AbortController();
    const done = createRestoreWorker(h.context)(item('user_7/sources/a.txt'), controller.signal);
    const settled = expect(done).rejects.toThrow('Canceled');
    await vi.advanceTimersByTimeAsync(100);
    controller.abort();
    await vi.advanceTimersByTimeAsync(400);
    await settled;
    expect(service.requestsTo('GET', DOWNLOAD)).toHaveLength(1);
    expect(h.results[0].status).toBe('canceled');
  });
});
