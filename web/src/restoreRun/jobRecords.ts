// A restore job's records as the local service keeps them, turned into run items and reports.
import type { PendingItem, RestoreBeginItem, RestoreFinishReport, RunningJob } from '../api/types';
import type { RestoreItem } from './types';

const isText = (value: unknown): value is string => typeof value === 'string';
const isNumber = (value: unknown): value is number => typeof value === 'number' && !Number.isNaN(value);

// The last "/"-separated segment of a file id, or the id itself when that is empty.
export function lastSlashSegment(id: string): string {
  const parts = id.split('/');
  return parts[parts.length - 1] || id;
}

export function pendingToRunItems(items: readonly PendingItem[]): RestoreItem[] {
  return items.map((item) => ({
    id: item.item_id,
    name: lastSlashSegment(item.item_id),
    size: isNumber(item.size) ? item.size : null,
  }));
}

export function beginItems(items: readonly RestoreItem[]): RestoreBeginItem[] {
  return items.map((item) => ({ id: item.id, path: item.id, size: item.size }));
}

// The account part ("user_" and the id) that every one of the items' ids begins with, or none.
// File ids are "user_<id>/sources/…", so a resumed job names its account even before the
// screen has heard who is signed in.
export function accountRootOfItems(items: readonly RestoreItem[]): string | null {
  let root: string | null = null;
  for (const item of items) {
    const match = /^(user_[^/\\]+)\//.exec(item.id);
    if (!match || (root !== null && match[1] !== root)) return null;
    root = match[1];
  }
  return root;
}

// The closing report of a left-open job that the user gives up.
export function abandonReport(job: RunningJob): RestoreFinishReport {
  const count = (value: unknown) => (isNumber(value) ? value : 0);
  const planned = count(job.items_planned);
  const restored = count(job.items_restored);
  const report: RestoreFinishReport = {
    job_id: job.id,
    status: 'partial',
    items_planned: planned,
    items_restored: restored,
    items_failed: planned - restored,
    bytes_planned: count(job.bytes_planned),
    bytes_restored: count(job.bytes_restored),
  };
  if (isText(job.started_at) && job.started_at !== '') report.started_at = job.started_at;
  return report;
}
