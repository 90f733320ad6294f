import { RestoreRunner, computeTotals, filePercent, overallPercent } from './RestoreRunner';
import type { FileRunState, RestoreItem, RunnerTotals, WorkerOutcome } from './types';

const item = (id: string, size: number | null = 100): RestoreItem => ({ id, name: id.split('/').pop() ?? id, size });

// A worker whose calls the test settles one by one.
function steppedWorker() {
  const calls: { item: RestoreItem; signal: AbortSignal; resolve: (o: WorkerOutcome) => void; reject: (e: unknown) => void }[] = [];
  const worker = (it: RestoreItem, signal: AbortSignal) =>
    new Promise<WorkerOutcome>((resolve, reject) => calls.push({ item: it, signal, resolve, reject }));
  return { calls, worker };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('RestoreRunner', () => {
  it('ends a run with a failure "failed" while staying running through it, then a clean run "done"', async () => {
    const runner = new RestoreRunner();
    const states: string[] = [];
    runner.subscribe(() => states.push(runner.state));
    const { calls, worker } = steppedWorker();
    const first = runner.start([item('a'), item('b'), item('c')], worker);
    await flush();
    calls[0].resolve('done');
    await flush();
    calls[1].reject(new Error('disk full'));
    await flush();
    expect(runner.state).toBe('running');
    expect(runner.currentId).toBe('c');
    calls[2].resolve('done');
    await first;
    expect(runner.state).toBe('failed');
    expect(runner.perFile.get('b')).toMatchObject({ status: 'failed', error: 'disk full' });
    expect(states.filter((s) => s !== 'running')).toEqual(['failed']);

    const second = runner.start([item('d')], async () => 'done');
    await second;
    expect(runner.state).toBe('done');
    expect([...runner.perFile.keys()]).toEqual(['d']);
    expect(runner.currentId).toBe('d');
  });

  it('records a failure without a message as its text, and a skip without an error', async () => {
    const runner = new RestoreRunner();
    const outcomes: Record<string, () => Promise<WorkerOutcome>> = {
      bare: () => Promise.reject('forbidden path: /x'),
      empty: () => Promise.reject(new Error('')),
      skip: async () => 'skipped',
    };
    await runner.start([item('bare'), item('empty'), item('skip')], (it) => outcomes[it.id]());
    expect(runner.perFile.get('bare')?.error).toBe('forbidden path: /x');
    expect(runner.perFile.get('empty')?.error).toBe('Error');
    const skipped = runner.perFile.get('skip');
    expect(skipped?.status).toBe('skipped');
    expect(skipped).not.toHaveProperty('error');
    expect(skipped?.finishedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it('a run whose only unwritten files were skipped ends done', async () => {
    const runner = new RestoreRunner();
    await runner.start([item('a'), item('b')], async (it) => (it.id === 'a' ? 'skipped' : 'done'));
    expect(runner.state).toBe('done');
  });

  it('cancel during the second of four files: done, canceled, then skipped without worker calls', async () => {
    const runner = new RestoreRunner();
    const { calls, worker } = steppedWorker();
    const run = runner.start([item('1'), item('2'), item('3'), item('4')], worker);
    await flush();
    calls[0].resolve('done');
    await flush();
    expect(calls).toHaveLength(2);
    runner.cancel();
    expect(runner.state).toBe('canceled');
    expect(runner.inProgress).toBe(true);
    expect(calls[1].signal.aborted).toBe(true);
    calls[1].reject(new Error('The operation was aborted'));
    await run;
    expect(calls).toHaveLength(2);
    const status = (id: string) => runner.perFile.get(id);
    expect(status('1')).toMatchObject({ status: 'done', bytesDone: 100 });
    expect(status('2')).toMatchObject({ status: 'canceled', error: 'Canceled' });
    expect(status('3')?.status).toBe('skipped');
    expect(status('4')?.status).toBe('skipped');
    expect(status('3')).not.toHaveProperty('error');
    expect(runner.state).toBe('canceled');
    expect(runner.inProgress).toBe(false);
  });

  it('a worker that completes despite a cancel leaves its file done with its full size, the run canceled', async () => {
    const runner = new RestoreRunner();
    const { calls, worker } = steppedWorker();
    const run = runner.start([item('a', 40)], worker);
    await flush();
    runner.cancel();
    calls[0].resolve('done');
    await run;
    expect(runner.perFile.get('a')).toEqual(expect.objectContaining({ status: 'done', bytesDone: 40 }));
    expect(runner.perFile.get('a')).not.toHaveProperty('error');
    expect(runner.state).toBe('canceled');
    expect(runner.totals.countDone).toBe(1);
  });

  it('an empty or missing list changes nothing', async () => {
    const runner = new RestoreRunner();
    await runner.start([item('a')], async () => 'done');
    const before = runner.version;
    await runner.start([], async () => 'done');
    await runner.start(null, async () => 'done');
    expect(runner.state).toBe('done');
    expect(runner.version).toBe(before);
  });

  it('refuses a second start while a run is in progress', async () => {
    const runner = new RestoreRunner();
    const { calls, worker } = steppedWorker();
    const run = runner.start([item('a')], worker);
    await flush();
    const other = vi.fn(async () => 'done' as const);
    await runner.start([item('b')], other);
    expect(other).not.toHaveBeenCalled();
    expect([...runner.perFile.keys()]).toEqual(['a']);
    calls[0].resolve('done');
    await run;
    expect(runner.state).toBe('done');
  });

  it('cancel outside a run sets canceled; reset goes back to idle and forgets everything', async () => {
    const runner = new RestoreRunner();
    runner.cancel();
    expect(runner.state).toBe('canceled');
    expect(runner.cancelRequested).toBe(true);
    await runner.start([item('a')], async () => 'done');
    expect(runner.state).toBe('done');
    runner.reset();
    expect(runner.state).toBe('idle');
    expect(runner.perFile.size).toBe(0);
    expect(runner.currentId).toBeNull();
    expect(runner.cancelRequested).toBe(false);
  });

  it('two items with one id share a record that counts once', async () => {
    const runner = new RestoreRunner();
    const worker = vi.fn(async () => 'done' as const);
    await runner.start([item('same', 10), item('same', 10), item('other', 5)], worker);
    expect(worker).toHaveBeenCalledTimes(3);
    expect(runner.totals.countTotal).toBe(2);
    expect(runner.totals.countDone).toBe(2);
  });

  it('reportBytes only raises bytesDone and sets a given size; an unknown id gets a queued record', () => {
    const runner = new RestoreRunner();
    runner.reportBytes('x', 50, 200);
    runner.reportBytes('x', 20);
    expect(runner.perFile.get('x')).toEqual({ status: 'queued', bytesDone: 50, size: 200 });
    runner.reportBytes('x', 80, null);
    expect(runner.perFile.get('x')).toEqual({ status: 'queued', bytesDone: 80, size: 200 });
  });
});

describe('the cost of a record update', () => {
  // Every walk over a Map (a copy of the per-file map, a count of its records) steps this one
  // iterator, so its steps count the work that grows with the run.
  function countMapSteps<T>(body: () => Promise<T>): Promise<{ steps: number; result: T }> {
    const proto = Object.getPrototypeOf(new Map().values()) as { next: (...args: unknown[]) => unknown };
    const next = proto.next;
    let steps = 0;
    proto.next = function (this: unknown, ...args: unknown[]) {
      steps += 1;
      return next.apply(this, args);
    };
    return body().then(
      (result) => {
        proto.next = next;
        return { steps, result };
      },
      (error: unknown) => {
        proto.next = next;
        throw error;
      },
    );
  }

  it.each([10, 100, 1000, 10000])('stays the same per file in a run of %i files', async (size) => {
    const runner = new RestoreRunner();
    let notices = 0;
    runner.subscribe(() => (notices += 1));
    const items = Array.from({ length: size }, (_, i) => item(`f${i}`, i % 3 === 0 ? null : 10));
    const worker = async (it: RestoreItem): Promise<WorkerOutcome> => {
      if (it.id === 'f1') throw new Error('bad');
      return it.id === 'f2' ? 'skipped' : 'done';
    };
    const { steps } = await countMapSteps(() => runner.start(items, worker));
    // The run's first count of its new map walks it once; every file after that costs nothing
    // more, where a copy of the map per update would cost several walks of the whole run.
    expect(steps).toBeLessThanOrEqual(size + 2);
    // Two notices per file (started, ended), one for the start and one for the end state.
    expect(notices).toBe(2 * size + 2);
    expect(runner.state).toBe('failed');
    // The totals kept up file by file are those of a count from scratch.
    expect(runner.totals).toEqual(computeTotals(runner.perFile));
  });
});

describe('totals and percentages', () => {
  const rec = (status: FileRunState['status'], bytesDone: number, size: number | null): FileRunState => ({ status, bytesDone, size });

  it('counts statuses and known sizes whatever the status', () => {
    const totals = computeTotals(
      new Map<string, FileRunState>([
        ['a', rec('done', 100, 100)],
        ['b', rec('running', 30, 60)],
        ['c', rec('queued', 0, 40)],
        ['d', rec('canceled', 0, null)],
        ['e', rec('skipped', 0, 0)],
        ['f', rec('failed', 500, 10)], // bytesDone counts no more than its size
      ]),
    );
    expect(totals).toEqual<RunnerTotals>({
      countTotal: 6, countDone: 1, countRunning: 1, countSkipped: 1, countFailed: 1, bytesTotalKnown: 210, bytesDoneKnown: 140,
    });
  });

  const totals = (t: Partial<RunnerTotals>): RunnerTotals => ({
    countTotal: 0, countDone: 0, countRunning: 0, countSkipped: 0, countFailed: 0, bytesTotalKnown: 0, bytesDoneKnown: 0, ...t,
  });

  it.each<[string, Partial<RunnerTotals>, number]>([
    ['bytes, a half rounded up', { bytesTotalKnown: 8, bytesDoneKnown: 1, countTotal: 3 }, 13],
    ['bytes, below a half', { bytesTotalKnown: 1000, bytesDoneKnown: 124, countTotal: 3 }, 12],
    ['counts when no size is known', { countTotal: 8, countDone: 3 }, 38],
    ['counts, a half rounded up', { countTotal: 8, countDone: 1 }, 13],
    ['nothing at all', {}, 0],
  ])('overall from %s', (_, t, pct) => {
    expect(overallPercent(totals(t))).toBe(pct);
  });

  it.each<[number, number | null, number | null]>([
    [1, 8, 13],
    [50, 100, 50],
    [200, 100, 100],
    [0, 0, null],
    [0, null, null],
  ])('file percentage of %s of %s is %s', (done, size, pct) => {
    expect(filePercent(rec('running', done, size))).toBe(pct);
  });
});
