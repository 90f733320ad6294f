import { disk } from './testing/fakeDisk';
import { fakeService, json, status, text, type FakeService, type Reply } from '../test/fakeService';
import { fakeShell } from '../test/fakeShell';
import { RestoreJobs, type JobRun, type RunEnd, type RunOwner } from './restoreJob';
import type { RunningJob } from '../api/types';
import type { RestoreItem } from './types';

vi.mock('@webshell/api/fs', async () => (await import('./testing/fakeDisk')).fsModule);
vi.mock('@webshell/api/path', async () => (await import('./testing/fakeDisk')).pathModule);

const A = 'user_42/sources/p/a.txt';
const B = 'user_42/sources/p/b.txt';
const C = 'user_42/sources/p/c.txt';
const item = (id: string, size: number | null = 3): RestoreItem => ({ id, name: id.split('/').pop() ?? id, size });
const settings = { conflictPolicy: 'rename' as const, accountRootName: 'user_42' };
const begin = (...ids: string[]) => ({ restoreBase: '/restore', items: ids.map((id) => item(id)), bytesPlanned: 3 * ids.length, startedAt: '2026-03-01T10:15:30.000Z' });

interface FakeOwner extends RunOwner {
  started: JobRun[];
  ends: RunEnd[];
}
function owner(): FakeOwner {
  const started: JobRun[] = [];
  const ends: RunEnd[] = [];
  return { started, ends, runStarted: (run) => started.push(run), runEnded: (_run, end) => ends.push(end) };
}

// Answers each download with "<last letter of the id>" × 3 unless told otherwise.
function serve(downloads: Record<string, Reply> = {}) {
  service.on('GET', '/restore/download', (request) => {
    const id = new URLSearchParams(request.query).get('path') ?? '';
    const reply = downloads[id];
    if (reply === undefined) return text(id.slice(-5, -4).repeat(3));
    if (reply === 'refuse') return Promise.reject(new TypeError('Failed to fetch'));
    if (reply === 'hang') {
      return new Promise<Response>((_, reject) => request.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    }
    return typeof reply === 'function' ? reply(request) : reply;
  });
}

// A gate: a reply held back until `open` is called.
function gate(reply: () => Response) {
  let open!: () => void;
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { reply: async () => (await opened, reply()), open: () => open() };
}

const bodies = (method: string, path: string) => service.requestsTo(method, path).map((r) => JSON.parse(r.body ?? 'null'));
const ended = (jobs: RestoreJobs) => vi.waitFor(() => expect(jobs.busy).toBe(false));

let service: FakeService;
let jobs: RestoreJobs;
beforeEach(() => {
  disk.reset();
  disk.dir('/restore');
  service = fakeService();
  fakeShell();
  service.on('POST', '/restore/begin', json({ ok: true, job_id: 'job-1' }));
  service.on('POST', '/restore/item/done', json({ ok: true })).on('POST', '/restore/item/failed', json({ ok: true }));
  service.on('POST', '/restore/finish', json({ ok: true }));
  jobs = new RestoreJobs();
});

describe('a begun run', () => {
  it('shown to its end: files placed and reported, one finish report, the summary to the screen', async () => {
    serve();
    const screen = owner();
    const outcome = await jobs.start(begin(A, B), settings, screen);
    expect(outcome.kind).toBe('started');
    expect(jobs.busy).toBe(true);
    await ended(jobs);
    expect(disk.files()).toEqual(['/restore/p/a.txt', '/restore/p/b.txt']);
    expect(bodies('POST', '/restore/item/done').map((b) => b.item_id)).toEqual([A, B]);
    expect(bodies('POST', '/restore/finish')).toEqual([{ job_id: 'job-1', status: 'completed', bytes_restored: 6 }]);
    expect(screen.started).toHaveLength(1);
    expect(screen.ends).toEqual([{ summary: expect.objectContaining({ created: 2, failed: 0 }), leftOpen: false }]);
  });

  it.each([
    ['the begin is under way', 'begin'],
    ['its files are under way', 'run'],
  ])('the screen left while %s: the run goes to its end unseen, with no finish report', async (_, when) => {
    const held = gate(() => json({ ok: true, job_id: 'job-1' }));
    if (when === 'begin') service.on('POST', '/restore/begin', held.reply);
    const download = gate(() => text('bbb'));
    serve({ [B]: download.reply });
    const screen = owner();
    const started = jobs.start(begin(A, B), settings, screen);
    if (when === 'begin') {
      await vi.waitFor(() => expect(service.requestsTo('POST', '/restore/begin')).toHaveLength(1));
      jobs.detach(screen);
      held.open();
    }
    await started;
    await vi.waitFor(() => expect(service.requestsTo('GET', '/restore/download')).toHaveLength(2));
    if (when === 'run') jobs.detach(screen);
    expect(jobs.live?.jobId).toBe('job-1');
    download.open();
    await ended(jobs);
    expect(disk.files()).toEqual(['/restore/p/a.txt', '/restore/p/b.txt']);
    expect(bodies('POST', '/restore/item/done')).toHaveLength(2);
    expect(service.requestsTo('POST', '/restore/finish')).toEqual([]);
    expect(screen.ends).toEqual([]);
  });

  it.each<[string, Reply, string | null]>([
    ['refused, another job being open', json({ ok: false, error: 'restore_already_running', running_job: { job_id: 'j0', started_at: 'T' } }, 409), 'already-running'],
    ['answered without a text job id', json({ ok: true, job_id: 7 }), null],
  ])('a begin %s runs nothing and leaves the keeper free', async (_, reply, kind) => {
    service.on('POST', '/restore/begin', reply);
    const started = jobs.start(begin(A), settings, owner());
    if (kind) await expect(started).resolves.toMatchObject({ kind });
    else await expect(started).rejects.toThrow('restoreBegin did not return job_id: {"ok":true,"job_id":7}');
    expect(jobs.busy).toBe(false);
    expect(service.requestsTo('GET', '/restore/download')).toEqual([]);
  });

  it('no second start while a run goes on', async () => {
    serve({ [A]: 'hang' });
    await jobs.start(begin(A), settings, owner());
    await expect(jobs.start(begin(B), settings, owner())).resolves.toEqual({ kind: 'busy' });
    expect(service.requestsTo('POST', '/restore/begin')).toHaveLength(1);
    jobs.live?.runner.cancel();
    await ended(jobs);
  });
});

describe('cancel accounting: the disk wins', () => {
  // Three files; the cancel comes while the second is at the named step. The finish report and
  // the summary follow once the file under way has ended, and agree with the disk.
  it.each<[string, 'download' | 'report', string[], number]>([
    ['its download', 'download', ['/restore/p/a.txt'], 1],
    ['its done report', 'report', ['/restore/p/a.txt', '/restore/p/b.txt'], 2],
  ])('cancel during %s', async (_, step, files, created) => {
    const report = gate(() => json({ ok: true }));
    serve({ [B]: step === 'download' ? 'hang' : text('bbb') });
    service.on('POST', '/restore/item/done', (request) => (JSON.parse(request.body ?? '{}').item_id === B ? report.reply() : json({ ok: true })));
    const screen = owner();
    await jobs.start(begin(A, B, C), settings, screen);
    const run = jobs.live!;
    if (step === 'download') await vi.waitFor(() => expect(service.requestsTo('GET', '/restore/download')).toHaveLength(2));
    else await vi.waitFor(() => expect(service.requestsTo('POST', '/restore/item/done')).toHaveLength(2));
    run.runner.cancel();
    expect(run.runner.state).toBe('canceled');
    expect(service.requestsTo('POST', '/restore/finish')).toEqual([]);
    report.open();
    await ended(jobs);
    expect(disk.files()).toEqual(files);
    expect(run.runner.perFile.get(B)?.status).toBe(step === 'download' ? 'canceled' : 'done');
    expect(run.runner.perFile.get(C)?.status).toBe('skipped');
    expect(run.runner.totals.countDone).toBe(created);
    expect(service.requestsTo('GET', '/restore/download')).toHaveLength(2);
    expect(bodies('POST', '/restore/finish')).toEqual([{ job_id: 'job-1', status: 'partial', bytes_restored: 3 * created }]);
    expect(screen.ends[0].summary).toMatchObject({ created, skipped: 0, failed: 0, totalRestored: 3 * created });
  });
});

describe('failures that could not be reported', () => {
  it('count as failed, and the job is left open instead of closed', async () => {
    serve({ [B]: status(404) });
    service.on('POST', '/restore/item/failed', status(503));
    const screen = owner();
    await jobs.start(begin(A, B, C), settings, screen);
    await ended(jobs);
    expect(screen.ends).toEqual([{ summary: expect.objectContaining({ created: 2, failed: 1 }), leftOpen: true }]);
    expect(service.requestsTo('POST', '/restore/finish')).toEqual([]);
  });

  it('a file written whose reports were both lost is written again in its own place by the resume', async () => {
    serve();
    service.on('POST', '/restore/item/done', (request) => (JSON.parse(request.body ?? '{}').item_id === A ? Promise.reject(new TypeError('Failed to fetch')) : json({ ok: true })));
    service.once('POST', '/restore/item/failed', 'refuse');
    const first = owner();
    await jobs.start(begin(A, B), settings, first);
    await ended(jobs);
    expect(first.ends[0]).toMatchObject({ leftOpen: true, summary: { created: 1, failed: 1 } });

    service.on('POST', '/restore/item/done', json({ ok: true }));
    service.on('GET', '/restore/items/pending', json({ ok: true, items: [{ item_id: A, size: 3 }] }));
    const again = owner();
    await jobs.resume(runningJob(), settings, again, () => undefined);
    await ended(jobs);
    expect(disk.files()).toEqual(['/restore/p/a.txt', '/restore/p/b.txt']);
    expect(again.ends[0]).toMatchObject({ leftOpen: false, summary: { created: 1, renamed: 0 } });
  });
});

describe('a service gone for good mid-run', () => {
  afterEach(() => vi.useRealTimers());

  it('ends the remaining 1000 files within 10 s, leaves the job open, and one resume brings every file', async () => {
    vi.useFakeTimers();
    const ids = Array.from({ length: 1003 }, (_, i) => `user_42/sources/p/f${String(i).padStart(4, '0')}.txt`);
    let gone = false;
    const reported = new Set<string>();
    const refused = () => Promise.reject(new TypeError('Failed to fetch'));
    service.on('GET', '/restore/download', () => (gone ? refused() : text('abc')));
    service.on('POST', '/restore/item/failed', () => (gone ? refused() : json({ ok: true })));
    // The service goes away for good once it has taken the third file's done report.
    service.on('POST', '/restore/item/done', (request) => {
      if (gone) return refused();
      reported.add(JSON.parse(request.body ?? '{}').item_id);
      gone = reported.size === 3;
      return json({ ok: true });
    });
    const screen = owner();
    const startedAt = Date.now();
    await jobs.start(begin(...ids), settings, screen);
    while (jobs.busy && Date.now() - startedAt <= 10_000) await vi.advanceTimersByTimeAsync(10);
    expect(jobs.busy).toBe(false);
    expect(screen.ends).toEqual([{ summary: expect.objectContaining({ created: 3, failed: 1000 }), leftOpen: true }]);
    expect(service.requestsTo('POST', '/restore/finish')).toEqual([]);

    gone = false;
    service.on('GET', '/restore/items/pending', () => json({ ok: true, items: ids.filter((id) => !reported.has(id)).map((id) => ({ item_id: id, size: 3 })) }));
    const back = owner();
    await expect(jobs.resume(runningJob({ items_planned: 1003, items_restored: 3 }), settings, back, () => undefined)).resolves.toMatchObject({ kind: 'started' });
    while (jobs.busy) await vi.advanceTimersByTimeAsync(10);
    expect(back.ends).toEqual([{ summary: expect.objectContaining({ created: 1000, renamed: 0, failed: 0 }), leftOpen: false }]);
    expect(disk.files()).toHaveLength(1003);
    expect(reported.size).toBe(1003);
    expect(bodies('POST', '/restore/finish')).toEqual([{ job_id: 'job-1', status: 'completed', bytes_restored: 3000 }]);
    // Two thousand files through the fakes take a few seconds of the machine's own time.
  }, 60_000);
});

const runningJob = (over: Partial<RunningJob> = {}): RunningJob => ({
  id: 'job-1',
  restore_base: '/restore',
  started_at: '2026-03-01T10:15:30.000Z',
  items_planned: 3,
  items_restored: 1,
  ...over,
});

describe('resume', () => {
  it.each([
    ['the account root name known', 'user_42'],
    ['no account root name yet: taken from the job’s ids', null],
  ])('with %s, files land under the restore folder itself', async (_, root) => {
    service.on('GET', '/restore/items/pending', json({ ok: true, items: [{ item_id: 'user_42/sources/p/q.txt', size: 1 }] }));
    serve();
    const screen = owner();
    const allowed: string[] = [];
    const outcome = await jobs.resume(runningJob(), { conflictPolicy: 'rename', accountRootName: root }, screen, (base) => allowed.push(base));
    expect(outcome.kind).toBe('started');
    await ended(jobs);
    expect(allowed).toEqual(['/restore']);
    expect(disk.files()).toEqual(['/restore/p/q.txt']);
    expect(bodies('POST', '/restore/finish')).toEqual([{ job_id: 'job-1', status: 'completed', bytes_restored: 3 }]);
    expect(service.requestsTo('POST', '/restore/begin')).toEqual([]);
  });

  it.each<[string, Partial<RunningJob>, Reply | null, string]>([
    ['no restore folder', { restore_base: '' }, null, 'no-base'],
    ['an empty pending list', {}, json({ ok: true, items: [] }), 'no-pending'],
    ['a pending refusal', {}, json({ ok: false, items: [{ item_id: A, size: 1 }] }), 'no-pending'],
    ['a pending reply that is not JSON', {}, text('<html>'), 'pending-failed'],
  ])('%s runs nothing', async (_, over, pending, kind) => {
    if (pending) service.on('GET', '/restore/items/pending', pending);
    await expect(jobs.resume(runningJob(over), settings, owner(), () => undefined)).resolves.toMatchObject({ kind });
    expect(jobs.busy).toBe(false);
    expect(service.requestsTo('GET', '/restore/download')).toEqual([]);
  });

  it('of a job whose run goes on here takes that run back: no second loop, and its end is the new screen’s', async () => {
    const held = gate(() => text('bbb'));
    serve({ [B]: held.reply });
    const left = owner();
    await jobs.start(begin(A, B), settings, left);
    await vi.waitFor(() => expect(service.requestsTo('GET', '/restore/download')).toHaveLength(2));
    jobs.detach(left);
    const back = owner();
    const outcome = await jobs.resume(runningJob(), settings, back, () => undefined);
    expect(outcome).toEqual({ kind: 'attached', run: jobs.live });
    await expect(jobs.resume(runningJob(), settings, owner(), () => undefined)).resolves.toMatchObject({ kind: 'attached' });
    await expect(jobs.resume(runningJob({ id: 'job-2' }), settings, owner(), () => undefined)).resolves.toEqual({ kind: 'busy' });
    held.open();
    await ended(jobs);
    expect(service.requestsTo('GET', '/restore/items/pending')).toEqual([]);
    expect(service.requestsTo('GET', '/restore/download')).toHaveLength(2);
    expect(left.ends).toEqual([]);
    expect(bodies('POST', '/restore/finish')).toEqual([{ job_id: 'job-1', status: 'completed', bytes_restored: 6 }]);
  });
});

describe('abandon', () => {
  it('of a job whose run goes on here cancels it first, then closes the job once', async () => {
    serve({ [B]: 'hang' });
    const left = owner();
    await jobs.start(begin(A, B, C), settings, left);
    await vi.waitFor(() => expect(service.requestsTo('GET', '/restore/download')).toHaveLength(2));
    jobs.detach(left);
    const first = jobs.abandon(jobs.live!.asRunningJob());
    const second = jobs.abandon(runningJob());
    await Promise.all([first, second]);
    expect(jobs.busy).toBe(false);
    expect(service.requestsTo('GET', '/restore/download')).toHaveLength(2);
    expect(service.requestsTo('POST', '/restore/finish').map((r) => r.body)).toEqual([
      '{"job_id":"job-1","status":"partial","items_planned":3,"items_restored":1,"items_failed":2,"bytes_planned":9,"bytes_restored":3,"started_at":"2026-03-01T10:15:30.000Z"}',
    ]);
  });

  it('a failing report leaves the keeper free and fails', async () => {
    service.on('POST', '/restore/finish', text('not json', 500));
    await expect(jobs.abandon(runningJob())).rejects.toThrow();
    expect(jobs.busy).toBe(false);
  });
});
