// Pure rules of the Queue screen: tabs, colours, the merge of the All view and hide-done storage.
import { palette } from '../../ui/theme';

export type QueueTab = 'all' | 'pending' | 'uploading' | 'done' | 'error';
export type LoadedStatus = Exclude<QueueTab, 'all'>;

// The shape the screen reads of a queue row; the service may send more.
export interface RowLike {
  id?: number | string | null;
  path?: string | null;
  status?: string | null;
  error?: string | null;
}

export interface ShownRow<R extends RowLike = RowLike> {
  row: R;
  key: string;
  status: string;
}

export const QUEUE_POLL_MS = 1000;
export const PAGE_SIZES = [50, 100, 250, 500, 1000] as const;
export const DEFAULT_PAGE_SIZE = 250;
export const QUEUE_ORDER = 'oldest';
export const HIDE_DONE_KEY = 'ql.queue.hideDone';

export const LOADED_STATUSES: readonly LoadedStatus[] = ['pending', 'uploading', 'done', 'error'];

export interface TabLook {
  id: QueueTab;
  caption: string;
  selectedBackground: string;
  selectedText: string;
  outline: string | null;
  badgeBackground: string;
  badgeText: string;
  selectedBadgeBackground: string;
}

const TRANSLUCENT_WHITE = palette.whiteTint;

export const QUEUE_TABS: readonly TabLook[] = [
  { id: 'all', caption: 'All', selectedBackground: palette.gray900, selectedText: palette.white, outline: null,
    badgeBackground: palette.gray100, badgeText: palette.gray900, selectedBadgeBackground: palette.gray700 },
  { id: 'pending', caption: 'Queued', selectedBackground: palette.blue300, selectedText: palette.gray900, outline: palette.blue400,
    badgeBackground: palette.sky100, badgeText: palette.blue900, selectedBadgeBackground: TRANSLUCENT_WHITE },
  { id: 'uploading', caption: 'Uploading', selectedBackground: palette.amber500, selectedText: palette.amber800, outline: palette.amber600,
    badgeBackground: palette.amber100, badgeText: palette.amber800, selectedBadgeBackground: TRANSLUCENT_WHITE },
  { id: 'done', caption: 'Done', selectedBackground: palette.green600, selectedText: palette.white, outline: palette.green700,
    badgeBackground: palette.green100, badgeText: palette.green900, selectedBadgeBackground: TRANSLUCENT_WHITE },
  { id: 'error', caption: 'Error', selectedBackground: palette.red600, selectedText: palette.white, outline: palette.red700,
    badgeBackground: palette.red100, badgeText: palette.red900, selectedBadgeBackground: TRANSLUCENT_WHITE },
];

export interface PillColours {
  background: string;
  text: string;
  border: string;
}

export const PILL_COLOURS: Readonly<Record<string, PillColours>> = {
  pending: { background: palette.blue300, text: palette.gray900, border: palette.blue400 },
  claimed: { background: palette.gray200, text: palette.gray900, border: palette.gray300 },
  ticketing: { background: palette.violet300, text: palette.gray900, border: palette.violet400 },
  ready: { background: palette.green300, text: palette.gray900, border: palette.green500 },
  uploading: { background: palette.amber500, text: palette.gray900, border: palette.amber600 },
  done: { background: palette.green600, text: palette.white, border: palette.green700 },
  error: { background: palette.red600, text: palette.white, border: palette.red700 },
};

// A status the service invents later is drawn like `claimed`: neutral grey.
export function pillColours(status: string): PillColours {
  return Object.prototype.hasOwnProperty.call(PILL_COLOURS, status) ? PILL_COLOURS[status] : PILL_COLOURS.claimed;
}

export function pillText(status: string): string {
  return status.charAt(0).toUpperCase() + status.slice(1);
}

const RANK: Readonly<Record<string, number>> = {
  uploading: 1, ready: 2, ticketing: 3, claimed: 4, pending: 5, error: 6, done: 7,
};
// Unknown statuses sit between the active ones and the finished ones, beside `pending`.
const UNKNOWN_RANK = 5.5;

export function statusRank(status: string): number {
  return Object.prototype.hasOwnProperty.call(RANK, status) ? RANK[status] : UNKNOWN_RANK;
}

export function effectiveStatus(row: RowLike, requested: LoadedStatus): string {
  return row.status ? String(row.status) : requested;
}

// Keys carry their kind, so an id "a.jpg" never collides with a path "a.jpg".
export function rowKey(row: RowLike, status: string): string {
  if (row.id !== undefined && row.id !== null) return `id:${String(row.id)}`;
  if (row.path) return `path:${row.path}`;
  return `status:${status}\u0000${row.error ?? ''}`;
}

// Wraps each received row once, so a list keeps its wrappers (and the table its keys) until
// that list is replaced. An entry that is no record is counted but not drawn.
export function tagRows<R extends RowLike>(rows: readonly R[], requested: LoadedStatus): ShownRow<R>[] {
  const tagged: ShownRow<R>[] = [];
  for (const row of rows) {
    if (typeof row !== 'object' || row === null) continue;
    const status = effectiveStatus(row, requested);
    tagged.push({ row, key: rowKey(row, status), status });
  }
  return tagged;
}

function dedupe<R extends RowLike>(rows: readonly ShownRow<R>[]): ShownRow<R>[] {
  const seen = new Set<string>();
  const kept: ShownRow<R>[] = [];
  for (const shown of rows) {
    if (seen.has(shown.key)) continue;
    seen.add(shown.key);
    kept.push(shown);
  }
  return kept;
}

// Stable by construction (each row's position breaks ties), whatever the engine's sort does.
function sortByRank<R extends RowLike>(rows: readonly ShownRow<R>[]): ShownRow<R>[] {
  return rows
    .map((shown, index) => ({ shown, index, rank: statusRank(shown.status) }))
    .sort((a, b) => a.rank - b.rank || a.index - b.index)
    .map((entry) => entry.shown);
}

export function rowsToShow<R extends RowLike>(
  tab: QueueTab,
  tagged: Record<LoadedStatus, readonly ShownRow<R>[]>,
  hideDone: boolean,
): ShownRow<R>[] {
  const joined =
    tab === 'all' ? sortByRank(LOADED_STATUSES.flatMap((status) => tagged[status])) : tagged[tab];
  const unique = dedupe(joined);
  return hideDone ? unique.filter((shown) => shown.status !== 'done') : unique;
}

// Whether an answer brings back what a list holds: the same entries in the same order, each with
// the same id, path, status and error (all the screen reads of a row). A reload that brings the
// same back keeps the list it has, and so the screen is not drawn again.
export function sameRows(held: readonly RowLike[], answer: readonly RowLike[]): boolean {
  if (held === answer) return true;
  if (held.length !== answer.length) return false;
  for (let i = 0; i < held.length; i += 1) {
    const a = held[i];
    const b = answer[i];
    if (Object.is(a, b)) continue;
    if (typeof a !== 'object' || a === null || typeof b !== 'object' || b === null) return false;
    if (a.id !== b.id || a.path !== b.path || a.status !== b.status || a.error !== b.error) return false;
  }
  return true;
}

export function tabCounts(lists: Record<LoadedStatus, readonly unknown[]>): Record<QueueTab, number> {
  const counts = {
    pending: lists.pending.length,
    uploading: lists.uploading.length,
    done: lists.done.length,
    error: lists.error.length,
  };
  return { all: counts.pending + counts.uploading + counts.done + counts.error, ...counts };
}

export function neighbourTab(tab: QueueTab, step: 1 | -1): QueueTab {
  const index = QUEUE_TABS.findIndex((look) => look.id === tab);
  const next = Math.min(QUEUE_TABS.length - 1, Math.max(0, index + step));
  return QUEUE_TABS[next].id;
}

export function errorHints(text: string): { b2: boolean; cors: boolean } {
  const lower = text.toLowerCase();
  return {
    b2: lower.includes('missing b2_bucket'),
    cors: lower.includes('cors') || lower.includes('access-control-allow-origin'),
  };
}

export function readHideDone(storage: () => Storage): boolean {
  try {
    const stored = storage().getItem(HIDE_DONE_KEY);
    return stored === null ? true : stored === 'true';
  } catch {
    return true;
  }
}

export function writeHideDone(storage: () => Storage, hideDone: boolean): void {
  try {
    storage().setItem(HIDE_DONE_KEY, hideDone ? 'true' : 'false');
  } catch {
    // Storage may be full or disabled; the choice then lasts only for this visit.
  }
}

export interface RankGroup<R extends RowLike = RowLike> {
  rank: number;
  rows: ShownRow<R>[];
}

// Splits rows sorted by rank into runs of one rank. The table gives each run its own body, so a
// row that changes status leaves one run and joins another instead of shifting every row in
// between (the DOM then moves one row, not hundreds).
export function rankGroups<R extends RowLike>(rows: readonly ShownRow<R>[]): RankGroup<R>[] {
  const groups: RankGroup<R>[] = [];
  for (const shown of rows) {
    const rank = statusRank(shown.status);
    const last = groups[groups.length - 1];
    if (last && last.rank === rank) last.rows.push(shown);
    else groups.push({ rank, rows: [shown] });
  }
  return groups;
}

// What a reload changed in the tabs' counts, as a screen reader is told it ("Uploading: 0,
// Done: 8"); empty when no count changed.
export function countsChange(before: Record<QueueTab, number>, after: Record<QueueTab, number>): string {
  return QUEUE_TABS.filter((look) => before[look.id] !== after[look.id])
    .map((look) => `${look.caption}: ${after[look.id]}`)
    .join(', ');
}
