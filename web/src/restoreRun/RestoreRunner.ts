// Runs one restore run at a time: one worker call per file, in list order, never two at once.
// Plain state with listeners, so that a run outlives the screen that started it: once the
// screen has gone its listener is removed and the run's changes simply reach no one.
import { errorMessage } from '../shared/errorText';
import { nowIso } from '../shared/time';
import { ChangeSignal } from './changeSignal';
import type { FileRunState, RestoreItem, RestoreWorker, RunnerState, RunnerTotals } from './types';

function isKnownSize(size: number | null | undefined): size is number {
  return typeof size === 'number' && size >= 0;
}

function emptyTotals(): RunnerTotals {
  return { countTotal: 0, countDone: 0, countRunning: 0, countSkipped: 0, countFailed: 0, bytesTotalKnown: 0, bytesDoneKnown: 0 };
}

// Adds one record's share to the totals (sign 1) or takes it out again (sign -1), so that a
// record update costs the same whatever the size of the run.
function countRecord(totals: RunnerTotals, record: FileRunState, sign: 1 | -1): void {
  if (record.status === 'done') totals.countDone += sign;
  else if (record.status === 'running') totals.countRunning += sign;
  else if (record.status === 'skipped') totals.countSkipped += sign;
  else if (record.status === 'failed') totals.countFailed += sign;
  if (isKnownSize(record.size)) {
    totals.bytesTotalKnown += sign * record.size;
    totals.bytesDoneKnown += sign * Math.min(record.bytesDone, record.size);
  }
}

export function computeTotals(perFile: ReadonlyMap<string, FileRunState>): RunnerTotals {
  const totals = emptyTotals();
  totals.countTotal = perFile.size;
  for (const record of perFile.values()) countRecord(totals, record, 1);
  return totals;
}

type RecordUpdate = Partial<FileRunState> & { error?: string | undefined };

export class RestoreRunner {
  private _state: RunnerState = 'idle';
  // Changed in place, one record at a time: a copy per file would make a run's cost grow with
  // the square of its size. `version` tells a reader that it changed.
  private _perFile = new Map<string, FileRunState>();
  private _totals: RunnerTotals = emptyTotals();
  private _currentId: string | null = null;
  private _cancelRequested = false;
  private _inProgress = false;
  private controller: AbortController | null = null;
  private readonly signal = new ChangeSignal();

  get state(): RunnerState {
    return this._state;
  }
  get perFile(): ReadonlyMap<string, FileRunState> {
    return this._perFile;
  }
  get totals(): RunnerTotals {
    return this._totals;
  }
  get currentId(): string | null {
    return this._currentId;
  }
  get cancelRequested(): boolean {
    return this._cancelRequested;
  }
  // True from the start of a run until its last worker call has ended. After a cancel the state
  // is already `canceled` while the current file is still being worked on.
  get inProgress(): boolean {
    return this._inProgress;
  }
  // Grows with every change; a redraw key for the screen.
  get version(): number {
    return this.signal.version;
  }

  subscribe = (listener: () => void): (() => void) => this.signal.subscribe(listener);

  private changed(): void {
    this.signal.notify();
  }

  private setMap(map: Map<string, FileRunState>): void {
    this._perFile = map;
    this._totals = computeTotals(map);
  }

  // Replaces the file's record and moves its share of the totals: the same work whatever the
  // number of files in the run.
  private update(id: string, fields: RecordUpdate): void {
    const old = this._perFile.get(id);
    const base: FileRunState = old ?? { status: 'queued', bytesDone: 0, size: null };
    const next: FileRunState = { ...base, ...fields };
    if (fields.bytesDone !== undefined) next.bytesDone = Math.max(base.bytesDone, fields.bytesDone);
    if ('error' in fields && fields.error === undefined) delete next.error;
    const totals = { ...this._totals };
    if (old) countRecord(totals, old, -1);
    else totals.countTotal += 1;
    countRecord(totals, next, 1);
    this._perFile.set(id, next);
    this._totals = totals;
    this.changed();
  }

  // Never fails: every failure of the worker is recorded on its file. A call while a run is in
  // progress is refused, so that two runs never share the runner.
  async start(items: readonly RestoreItem[] | null | undefined, worker: RestoreWorker): Promise<void> {
    if (!items || items.length === 0 || this._inProgress) return;
    this._inProgress = true;
    const map = new Map<string, FileRunState>();
    for (const item of items) map.set(item.id, { status: 'queued', bytesDone: 0, size: item.size ?? null });
    this.setMap(map);
    this._cancelRequested = false;
    this._state = 'running';
    this.changed();
    try {
      for (const item of items) await this.runOne(item, worker);
    } finally {
      // The end of the run is a change of its own, also after a cancel that already set the
      // state: a reader that waits for the last file learns here that it has ended.
      this._inProgress = false;
      if (this._cancelRequested) this._state = 'canceled';
      else this._state = this._totals.countFailed > 0 ? 'failed' : 'done';
      this.changed();
    }
  }

  private async runOne(item: RestoreItem, worker: RestoreWorker): Promise<void> {
    if (this._cancelRequested) {
      this.update(item.id, { status: 'skipped', finishedAt: nowIso() });
      return;
    }
    this._currentId = item.id;
    const controller = new AbortController();
    this.controller = controller;
    this.update(item.id, { status: 'running', startedAt: nowIso() });
    let outcome: 'done' | 'skipped' | 'failed';
    let failure: unknown;
    try {
      outcome = (await worker(item, controller.signal)) === 'skipped' ? 'skipped' : 'done';
    } catch (error) {
      outcome = 'failed';
      failure = error;
    }
    const finishedAt = nowIso();
    if (outcome === 'done') {
      // A file the worker placed is restored, also when a cancel came while it was placed.
      this.update(item.id, {
        status: 'done',
        bytesDone: typeof item.size === 'number' ? item.size : 0,
        finishedAt,
        error: undefined,
      });
    } else if (controller.signal.aborted || this._cancelRequested) {
      this.update(item.id, { status: 'canceled', finishedAt, error: 'Canceled' });
    } else if (outcome === 'skipped') {
      this.update(item.id, { status: 'skipped', finishedAt, error: undefined });
    } else {
      this.update(item.id, { status: 'failed', finishedAt, error: errorMessage(failure) });
    }
    if (this.controller === controller) this.controller = null;
  }

  cancel = (): void => {
    this._cancelRequested = true;
    this.controller?.abort();
    this._state = 'canceled';
    this.changed();
  };

  reset = (): void => {
    this._cancelRequested = false;
    this.controller?.abort();
    this.controller = null;
    this._currentId = null;
    this.setMap(new Map());
    this._state = 'idle';
    this.changed();
  };

  reportBytes = (id: string, bytesDone: number, size?: number | null): void => {
    const fields: RecordUpdate = { bytesDone };
    if (typeof size === 'number') fields.size = size;
    this.update(id, fields);
  };
}

// Percentages of the progress card: nearest whole number, halves up, never above 100.
function percent(done: number, total: number): number {
  return Math.min(100, Math.floor((100 * done) / total + 0.5));
}

export function overallPercent(totals: RunnerTotals): number {
  if (totals.bytesTotalKnown > 0) return percent(totals.bytesDoneKnown, totals.bytesTotalKnown);
  if (totals.countTotal > 0) return percent(totals.countDone, totals.countTotal);
  return 0;
}

// None when the file has no size above 0: the card then says "Working…".
export function filePercent(record: FileRunState): number | null {
  if (typeof record.size !== 'number' || record.size <= 0) return null;
  return percent(record.bytesDone, record.size);
}
