// Records of a restore run, shared by the runner, the worker and the Restore screen.

export interface RestoreItem {
  // The file's path in the cloud: the key of everything the runner keeps.
  id: string;
  name: string;
  size: number | null;
}

export type RunnerState = 'idle' | 'running' | 'done' | 'failed' | 'canceled';

export type FileStatus = 'queued' | 'running' | 'done' | 'skipped' | 'failed' | 'canceled';

export interface FileRunState {
  status: FileStatus;
  bytesDone: number;
  size: number | null;
  startedAt?: string;
  finishedAt?: string;
  error?: string;
}

export interface RunnerTotals {
  countTotal: number;
  countDone: number;
  countRunning: number;
  countSkipped: number;
  countFailed: number;
  bytesTotalKnown: number;
  bytesDoneKnown: number;
}

// How a worker call ends when it does not fail.
export type WorkerOutcome = 'done' | 'skipped';

export type RestoreWorker = (item: RestoreItem, signal: AbortSignal) => Promise<WorkerOutcome>;

export type ResultStatus = 'done' | 'skipped' | 'failed' | 'canceled';

export interface RestoreResult {
  id: string;
  requestedPath: string;
  finalPath: string;
  status: ResultStatus;
  bytes: number;
  error?: string;
  finishedAt: string;
}

export interface RestoreSummary {
  created: number;
  renamed: number;
  skipped: number;
  failed: number;
  totalPlanned: number;
  totalRestored: number;
}

export type ConflictChoice = 'rename' | 'skip' | 'overwrite';
