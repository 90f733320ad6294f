// Turning a plan into run items, and the stored summary of a run.
import type { PlanFile, RestorePlan } from '../../api/types';
import { formatBytes } from '../../restoreRun/formatBytes';
import { lastSlashSegment } from '../../restoreRun/jobRecords';
import type { RestoreItem, RestoreSummary } from '../../restoreRun/types';

const isText = (value: unknown): value is string => typeof value === 'string';
const isNumber = (value: unknown): value is number => typeof value === 'number' && !Number.isNaN(value);

function planFileItem(entry: PlanFile, perFileBytes: Record<string, unknown> | undefined): RestoreItem {
  if (isText(entry)) {
    const size = perFileBytes?.[entry];
    return { id: entry, name: lastSlashSegment(entry), size: isNumber(size) ? size : null };
  }
  const record = (entry ?? {}) as Exclude<PlanFile, string>;
  const id = isText(record.id)
    ? record.id
    : isText(record.path)
      ? record.path
      : isText(record.key)
        ? record.key
        : typeof entry === 'object' && entry !== null
          ? JSON.stringify(entry)
          : String(entry);
  return {
    id,
    name: isText(record.name) ? record.name : lastSlashSegment(id),
    size: isNumber(record.size) ? record.size : isNumber(record.bytes) ? record.bytes : null,
  };
}

export function planToRunItems(plan: RestorePlan | null | undefined): RestoreItem[] {
  const files = plan?.files;
  if (!Array.isArray(files)) return [];
  const perFile = plan?.per_file_bytes && typeof plan.per_file_bytes === 'object' ? plan.per_file_bytes : undefined;
  return files.map((entry) => planFileItem(entry, perFile));
}

export function planFileCount(plan: RestorePlan | null | undefined): number {
  const count = plan?.counts?.files;
  return isNumber(count) ? count : 0;
}

export function planSelectedBytes(plan: RestorePlan | null | undefined): number | null {
  const bytes = plan?.bytes?.selected;
  return isNumber(bytes) ? bytes : null;
}

export function summaryText(summary: RestoreSummary): string {
  return [
    `Created: ${summary.created}`,
    `Renamed: ${summary.renamed}`,
    `Skipped: ${summary.skipped}`,
    `Failed: ${summary.failed}`,
    `Bytes: ${formatBytes(summary.totalRestored)} / ${formatBytes(summary.totalPlanned)}`,
  ].join('\n');
}

export const SUMMARY_TEXT_KEY = 'ql.restore.lastSummaryText';
export const SUMMARY_AT_KEY = 'ql.restore.lastSummaryAt';

// For the Feedback dialog; a storage failure only means the previous summary may stay.
export function storeSummary(summary: RestoreSummary, at: Date = new Date()): void {
  try {
    localStorage.setItem(SUMMARY_TEXT_KEY, summaryText(summary));
    localStorage.setItem(SUMMARY_AT_KEY, at.toISOString());
  } catch {
    // ignored
  }
}
