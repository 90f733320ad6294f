// The restore runs going on in this page, whichever visit of the Restore screen started them.
// A later visit reads this to start no second run beside one that is still going on, and to
// not offer that run's own job as an interrupted one.

const runs = new Map<symbol, string | null>();
const listeners = new Set<() => void>();

function changed(): void {
  for (const listener of [...listeners]) listener();
}

// Marks a run as going on; the returned function marks its end (once).
export function beginPageRun(jobId: string | null): () => void {
  const key = Symbol('restore-run');
  runs.set(key, jobId);
  changed();
  return () => {
    if (runs.delete(key)) changed();
  };
}

export function pageRunInProgress(): boolean {
  return runs.size > 0;
}

export function jobRunInPage(jobId: string | null | undefined): boolean {
  if (jobId === null || jobId === undefined) return false;
  for (const id of runs.values()) if (id === jobId) return true;
  return false;
}

export function subscribePageRuns(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
