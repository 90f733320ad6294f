// The restore job of this page: its begin, run, resume, abandon, cancel and finish. It lives as
// long as the page, not as long as the Restore screen: a run goes on to its last file when the
// screen is left, and a later visit finds it here, shows it and may take it back. One run at a
// time: nothing here ever starts a second loop over a job.
import { invoke } from '@webshell/api/core';
import { restoreBegin, restoreFinish, restorePendingItems } from '../api/restore';
import type { PendingItemsReply, RunningJob } from '../api/types';
import { consoleLine } from '../shared/logRing';
import { ChangeSignal } from './changeSignal';
import { abandonReport, accountRootOfItems, beginItems, pendingToRunItems } from './jobRecords';
import { RestoreRunner } from './RestoreRunner';
import { createRestoreWorker } from './restoreWorker';
import { summarizeResults } from './summarizeResults';
import type { ConflictChoice, RestoreItem, RestoreResult, RestoreSummary } from './types';

// Fixed when a run starts.
export interface RunSettings {
  conflictPolicy: ConflictChoice;
  accountRootName: string | null;
}

export interface RunEnd {
  summary: RestoreSummary;
  // The job stays open at the service: some failures of the run could not be reported, so the
  // service still lists those files as pending and a resume can bring them.
  leftOpen: boolean;
}

// The Restore screen that shows the run. Only a shown run has end-of-run steps; a run that ends
// while no screen shows it leaves its job open, to be offered at the next visit.
export interface RunOwner {
  // Called as the run starts (or is taken back), before any of its files.
  runStarted(run: JobRun): void;
  runEnded(run: JobRun, end: RunEnd): void;
}

interface JobCounts {
  startedAt: string;
  itemsPlanned: number;
  itemsRestoredBefore: number;
  bytesPlanned: number;
  bytesRestoredBefore: number;
}

const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

// One run over a job: its items, its runner, and what its worker adds up.
export class JobRun {
  readonly runner = new RestoreRunner();
  readonly results: RestoreResult[] = [];
  bytes = 0;
  lostReports = 0;
  abandoned = false;
  readonly ended: Promise<void>;
  private markEnded!: () => void;

  constructor(
    readonly jobId: string,
    readonly items: readonly RestoreItem[],
    // Read when each file starts: a destination chosen during the run applies from the next file on.
    public restoreBase: string,
    readonly settings: RunSettings,
    private readonly counts: JobCounts,
  ) {
    this.ended = new Promise((resolve) => (this.markEnded = resolve));
  }

  // The job as the interrupted-job card shows it, with what this run has brought so far.
  asRunningJob(): RunningJob {
    const done = this.results.filter((r) => r.status === 'done');
    return {
      id: this.jobId,
      restore_base: this.restoreBase,
      started_at: this.counts.startedAt,
      items_planned: this.counts.itemsPlanned,
      items_restored: this.counts.itemsRestoredBefore + done.length,
      bytes_planned: this.counts.bytesPlanned,
      bytes_restored: this.counts.bytesRestoredBefore + done.reduce((sum, r) => sum + count(r.bytes), 0),
    };
  }

  finished(): void {
    this.markEnded();
  }
}

export interface BeginRequest {
  restoreBase: string;
  items: RestoreItem[];
  bytesPlanned: number | null;
  startedAt: string;
}

// A begin that did not open a job: `reason` says why, in the service's words where its reply
// has them; the message is the console's line.
export class BeginRefused extends Error {
  readonly reason: string;
  constructor(reply: unknown) {
    super(`restoreBegin did not return job_id: ${JSON.stringify(reply)}`);
    const said = reply !== null && typeof reply === 'object' ? (reply as { detail?: unknown; error?: unknown }) : {};
    this.reason =
      typeof said.detail === 'string' && said.detail !== ''
        ? said.detail
        : typeof said.error === 'string' && said.error !== ''
          ? said.error
          : 'the local service gave no job id';
  }
}

export type StartOutcome =
  | { kind: 'started'; run: JobRun }
  | { kind: 'already-running'; runningJob: { job_id?: string; started_at?: string } }
  | { kind: 'busy' };

export type ResumeOutcome =
  | { kind: 'started' | 'attached'; run: JobRun }
  | { kind: 'busy' | 'no-base' | 'not-allowed' | 'no-pending' }
  | { kind: 'pending-failed'; error: unknown };

export class RestoreJobs {
  private _live: JobRun | null = null;
  // A begin or resume is under way and its run has not started yet.
  private _opening = false;
  private abandoning: Promise<void> | null = null;
  private owner: RunOwner | null = null;
  private readonly signal = new ChangeSignal();
  // Files written whose done report was lost, by job: a later run of the job writes them again
  // in the same place, since the service still lists them as pending.
  private unreported = new Map<string, Map<string, string>>();

  // The run going on in this page, shown or not.
  get live(): JobRun | null {
    return this._live;
  }
  get opening(): boolean {
    return this._opening;
  }
  get busy(): boolean {
    return this._opening || this._live !== null || this.abandoning !== null;
  }
  get version(): number {
    return this.signal.version;
  }

  readonly subscribe = this.signal.subscribe;

  private changed(): void {
    this.signal.notify();
  }

  // A screen that goes: its run carries on unseen, without end-of-run steps.
  detach(owner: RunOwner): void {
    if (this.owner === owner) this.owner = null;
  }

  isShownBy(owner: RunOwner): boolean {
    return this._live !== null && this.owner === owner;
  }

  // Opens a job and runs it. A screen left while the begin is under way does not stop it: the
  // job it opened runs unseen like any run a screen left, rather than staying open with
  // nothing working on it.
  async start(request: BeginRequest, settings: RunSettings, owner: RunOwner): Promise<StartOutcome> {
    if (this.busy) return { kind: 'busy' };
    this.owner = owner;
    this.setOpening(true);
    try {
      const reply = await restoreBegin({
        restore_base: request.restoreBase,
        items: beginItems(request.items),
        bytes_planned: request.bytesPlanned,
        started_at: request.startedAt,
      });
      if (reply?.ok === false && reply.error === 'restore_already_running') {
        return { kind: 'already-running', runningJob: { job_id: reply.running_job?.job_id, started_at: reply.running_job?.started_at } };
      }
      if (reply?.ok !== true || typeof reply.job_id !== 'string') {
        throw new BeginRefused(reply);
      }
      const run = new JobRun(reply.job_id, request.items, request.restoreBase, settings, {
        startedAt: request.startedAt,
        itemsPlanned: request.items.length,
        itemsRestoredBefore: 0,
        bytesPlanned: count(request.bytesPlanned),
        bytesRestoredBefore: 0,
      });
      this.launch(run);
      return { kind: 'started', run };
    } finally {
      this.openingEnded(owner);
    }
  }

  // Runs the files of a left-open job that the service still lists as pending, under its id. A
  // job whose run is going on in this page is not run again: the screen takes that run back.
  async resume(job: RunningJob, settings: RunSettings, owner: RunOwner, baseAllowed: (base: string) => void): Promise<ResumeOutcome> {
    const live = this._live;
    if (live !== null && live.jobId === job.id) {
      this.owner = owner;
      owner.runStarted(live);
      this.changed();
      return { kind: 'attached', run: live };
    }
    if (this.busy) return { kind: 'busy' };
    const base = job.restore_base;
    if (typeof base !== 'string' || base === '') return { kind: 'no-base' };
    this.owner = owner;
    this.setOpening(true);
    try {
      try {
        await invoke('allow_restore_base', { dir: base });
      } catch {
        return { kind: 'not-allowed' };
      }
      baseAllowed(base);
      let reply: PendingItemsReply;
      try {
        const response = await restorePendingItems(job.id);
        reply = (await response.json()) as PendingItemsReply;
      } catch (error) {
        return { kind: 'pending-failed', error };
      }
      if (reply?.ok !== true || !Array.isArray(reply.items) || reply.items.length === 0) return { kind: 'no-pending' };
      const items = pendingToRunItems(reply.items);
      // Without the account root name the files would land under "user_<id>/sources/…" in the
      // restore folder; the job's own ids carry it.
      const accountRootName = settings.accountRootName ?? accountRootOfItems(items);
      const run = new JobRun(job.id, items, base, { ...settings, accountRootName }, {
        startedAt: job.started_at,
        itemsPlanned: count(job.items_planned),
        itemsRestoredBefore: count(job.items_restored),
        bytesPlanned: count(job.bytes_planned),
        bytesRestoredBefore: count(job.bytes_restored),
      });
      this.launch(run);
      return { kind: 'started', run };
    } finally {
      this.openingEnded(owner);
    }
  }

  // Closes a left-open job as partial. A run of it going on in this page is cancelled first and
  // ended before the report, so that nothing runs on under a closed job and the job is closed once.
  abandon(job: RunningJob): Promise<void> {
    if (this.abandoning) return this.abandoning;
    if (this._opening) return Promise.reject(new Error('restore job is being opened'));
    const live = this._live;
    const abandoning = (async () => {
      let report = job;
      if (live !== null && live.jobId === job.id) {
        live.abandoned = true;
        live.runner.cancel();
        await live.ended;
        report = live.asRunningJob();
      }
      await restoreFinish(abandonReport(report));
    })();
    this.abandoning = abandoning;
    const release = () => {
      this.abandoning = null;
      this.changed();
    };
    abandoning.then(release, release);
    this.changed();
    return abandoning;
  }

  get abandonInProgress(): boolean {
    return this.abandoning !== null;
  }

  private setOpening(on: boolean): void {
    this._opening = on;
    this.changed();
  }

  private openingEnded(owner: RunOwner): void {
    if (!this._opening) return;
    // Nothing started: the screen that asked holds nothing any more.
    if (this.owner === owner && this._live === null) this.owner = null;
    this.setOpening(false);
  }

  private unreportedOf(jobId: string): Map<string, string> {
    let map = this.unreported.get(jobId);
    if (!map) {
      map = new Map();
      this.unreported.set(jobId, map);
    }
    return map;
  }

  private launch(run: JobRun): void {
    this._live = run;
    this._opening = false;
    this.owner?.runStarted(run);
    this.changed();
    const worker = createRestoreWorker({
      restoreBase: () => run.restoreBase,
      accountRootName: run.settings.accountRootName,
      conflictPolicy: run.settings.conflictPolicy,
      jobId: () => run.jobId,
      addBytes: (n) => {
        run.bytes += n;
      },
      addResult: (result) => {
        run.results.push(result);
      },
      unreportedWrites: this.unreportedOf(run.jobId),
      reportLost: () => {
        run.lostReports += 1;
      },
    });
    void run.runner.start(run.items, worker).then(() => this.end(run));
  }

  // After the last worker call has ended, so that the finish report and the summary agree with
  // what is on disk, also for the file that was under way when a cancel came.
  private end(run: JobRun): void {
    const owner = this.owner;
    this._live = null;
    this.owner = null;
    if (this.unreported.get(run.jobId)?.size === 0) this.unreported.delete(run.jobId);
    let end: RunEnd | null = null;
    if (owner !== null) {
      const state = run.runner.state;
      const leftOpen = run.lostReports > 0 && state !== 'canceled';
      if (!leftOpen && !run.abandoned) {
        restoreFinish({ job_id: run.jobId, status: state === 'done' ? 'completed' : 'partial', bytes_restored: run.bytes }).catch(
          (error: unknown) => consoleLine('error', 'restoreFinish failed:', error),
        );
      }
      end = { summary: summarizeResults(run.results, run.items), leftOpen };
    }
    run.finished();
    this.changed();
    if (owner !== null && end !== null) owner.runEnded(run, end);
  }
}

// The one keeper of this page's restore job, shared by every visit of the Restore screen.
export const pageRestoreJobs = new RestoreJobs();
