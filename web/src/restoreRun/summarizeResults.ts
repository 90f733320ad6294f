import type { RestoreItem, RestoreResult, RestoreSummary } from './types';

function isNumber(value: unknown): value is number {
  return typeof value === 'number' && !Number.isNaN(value);
}

export function summarizeResults(results: readonly RestoreResult[], items: readonly RestoreItem[]): RestoreSummary {
  const summary: RestoreSummary = { created: 0, renamed: 0, skipped: 0, failed: 0, totalPlanned: 0, totalRestored: 0 };
  for (const item of items) if (isNumber(item.size)) summary.totalPlanned += item.size;
  for (const result of results) {
    if (result.status === 'done') {
      summary.totalRestored += isNumber(result.bytes) ? result.bytes : 0;
      if (result.finalPath !== result.requestedPath) summary.renamed += 1;
      else summary.created += 1;
    } else if (result.status === 'skipped') summary.skipped += 1;
    else if (result.status === 'failed') summary.failed += 1;
  }
  return summary;
}
