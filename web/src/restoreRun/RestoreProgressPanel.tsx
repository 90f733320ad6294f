import { memo, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { EVEN_ROWS, evenTop, useRowWindow } from '../shared/useRowWindow';
import { formatBytesShort } from './formatBytes';
import { filePercent, overallPercent, type RestoreRunner } from './RestoreRunner';
import { useRunnerRedraw } from './useRestoreRunner';
import type { FileRunState, RestoreItem, RestoreSummary, RunnerState, RunnerTotals } from './types';

export interface RestoreProgressPanelProps {
  state: RunnerState;
  perFile: ReadonlyMap<string, FileRunState>;
  totals: RunnerTotals;
  currentId: string | null;
  rows: readonly RestoreItem[];
  onCancel: () => void;
  summary: RestoreSummary | null;
}

function Bar({ percent, label }: { percent: number; label: string }) {
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuenow={percent}
      aria-valuemin={0}
      aria-valuemax={100}
      style={{ width: '100%', height: 8, background: '#E5E7EB', borderRadius: 6, overflow: 'hidden' }}
    >
      <div style={{ width: `${percent}%`, height: 8, background: '#111827' }} />
    </div>
  );
}

const cell: CSSProperties = { textAlign: 'left', padding: 8 };
const bodyCell: CSSProperties = { padding: 8 };

// One file's row. A record is replaced only when its file changes, so a redraw redraws only the
// rows of the files that changed since the last.
const FileRow = memo(function FileRow({ number, name, record }: { number: number; name: string; record: FileRunState | undefined }) {
  return (
    <tr data-row="" style={{ borderTop: '1px solid #E5E7EB' }}>
      <td style={bodyCell}>{number}</td>
      <td style={bodyCell}>{name}</td>
      <td style={bodyCell}>{record?.status ?? 'queued'}</td>
      <td style={bodyCell}>{record?.error ?? ''}</td>
    </tr>
  );
});

const BOX_HEIGHT = 260;
// A one-line row (13 px text, 8 px padding, the line above it) until a drawn row is measured.
const ROW_HEIGHT_GUESS = { [EVEN_ROWS]: 33 };
// Rows drawn beyond each edge of the view, so that a quick scroll shows no blank; a run of a
// few dozen files is thus drawn whole.
const OVERSCAN = 50;

// Whether the box holds more than it shows, measured again whenever its content or its own size
// changes.
function useScrolls(rowCount: number) {
  const box = useRef<HTMLDivElement>(null);
  const [can, setCan] = useState(false);
  // The value drawn: a measure that finds it unchanged sets nothing, so draws nothing again.
  const drawn = useRef(can);
  drawn.current = can;
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      const now = el.scrollHeight > el.clientHeight;
      if (now !== drawn.current) setCan(now);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    if (el.firstElementChild) observer.observe(el.firstElementChild);
    return () => observer.disconnect();
  }, [rowCount]);
  return { box, can };
}

// The table of a run's files. Only the rows in view are drawn, with spacers for the rest, so
// that a redraw costs the same for ten files or ten thousand; the box still scrolls through
// every file.
function FileTable({ rows, perFile }: { rows: readonly RestoreItem[]; perFile: ReadonlyMap<string, FileRunState> }) {
  const body = useRef<HTMLTableSectionElement>(null);
  const scrolls = useScrolls(rows.length);
  const { start, end, topOf, onScroll } = useRowWindow({
    count: rows.length,
    guesses: ROW_HEIGHT_GUESS,
    top: evenTop,
    viewport: BOX_HEIGHT,
    overscan: OVERSCAN,
    rows: body,
  });

  const spacer = (height: number) => (
    <tr aria-hidden="true">
      <td colSpan={4} style={{ height, padding: 0, border: 'none' }} />
    </tr>
  );

  return (
    // A keyboard user scrolls it too: it takes the focus, and the web view scrolls the focused
    // box with the arrow, page and Home/End keys; the rows in view follow its scroll position.
    // A box with nothing to scroll is no stop of Tab.
    <div
      ref={scrolls.box}
      role="region"
      aria-label="Files of this restore"
      tabIndex={scrolls.can ? 0 : undefined}
      onScroll={onScroll}
      style={{ border: '1px solid #E5E7EB', borderRadius: 8, maxHeight: BOX_HEIGHT, overflowY: 'auto' }}
    >
      <table style={{ width: '100%', fontSize: 13, borderCollapse: 'collapse' }}>
        <thead>
          <tr>
            <th style={{ ...cell, width: 28 }}>#</th>
            <th style={cell}>File</th>
            <th style={{ ...cell, width: 96 }}>Status</th>
            <th style={cell}>Error</th>
          </tr>
        </thead>
        <tbody ref={body}>
          {start > 0 && spacer(topOf(start))}
          {rows.slice(start, end).map((row, offset) => {
            const index = start + offset;
            return <FileRow key={index} number={index + 1} name={row.name} record={perFile.get(row.id)} />;
          })}
          {end < rows.length && spacer(topOf(rows.length) - topOf(end))}
        </tbody>
      </table>
    </div>
  );
}

export function RestoreProgressPanel({ state, perFile, totals, currentId, rows, onCancel, summary }: RestoreProgressPanelProps) {
  const overall = overallPercent(totals);
  const byteText =
    totals.bytesTotalKnown > 0
      ? `${formatBytesShort(totals.bytesDoneKnown)} / ${formatBytesShort(totals.bytesTotalKnown)}`
      : '—';
  const current = state === 'running' && currentId !== null ? perFile.get(currentId) : undefined;
  // The first row of each id names it; looked up once per list, not once per redraw.
  const names = useMemo(() => {
    const byId = new Map<string, string>();
    for (const row of rows) if (!byId.has(row.id)) byId.set(row.id, row.name);
    return byId;
  }, [rows]);
  const currentName = currentId !== null ? (names.get(currentId) ?? currentId) : '';
  const currentPercent = current ? filePercent(current) : null;
  const running = state === 'running';

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      <div>
        {/* The progress line and the summary change on their own: both are announced, politely. */}
        <div role="status" aria-atomic="true" style={{ fontSize: 13, marginBottom: 6 }}>
          Overall: {overall}% • {byteText} ({totals.countDone}/{totals.countTotal})
        </div>
        <Bar percent={overall} label="Overall progress" />
        {/* There before the summary comes (empty, it takes no room), so that it is announced. */}
        <div role="status" style={summary ? { fontSize: 12, marginTop: 8 } : undefined}>
          {summary && (
            <>
              <div>
                Created: <b>{summary.created}</b> • Renamed: <b>{summary.renamed}</b> • Skipped: <b>{summary.skipped}</b> • Failed:{' '}
                <b>{summary.failed}</b>
              </div>
              {summary.totalPlanned > 0 && (
                <div>
                  Bytes: <b>{formatBytesShort(summary.totalRestored)}</b> / {formatBytesShort(summary.totalPlanned)}
                </div>
              )}
            </>
          )}
        </div>
      </div>

      {current && (
        <div>
          <div style={{ fontSize: 13, marginBottom: 6 }}>Current: {currentName}</div>
          {currentPercent !== null && typeof current.size === 'number' ? (
            <>
              <Bar percent={currentPercent} label="Current file progress" />
              <div style={{ fontSize: 12, marginTop: 4 }}>
                {formatBytesShort(current.bytesDone)} / {formatBytesShort(current.size)} ({currentPercent}%)
              </div>
            </>
          ) : (
            <div style={{ fontStyle: 'italic', fontSize: 12, opacity: 0.7 }}>Working…</div>
          )}
        </div>
      )}

      <div style={{ display: 'flex', justifyContent: 'center', alignItems: 'center', gap: 8 }}>
        <button
          type="button"
          onClick={onCancel}
          disabled={!running}
          title={running ? 'Cancel this restore' : 'No restore in progress'}
          style={{
            font: 'inherit',
            background: '#fff',
            color: '#111827',
            border: '1px solid #D1D5DB',
            borderRadius: 8,
            padding: '6px 10px',
            cursor: running ? 'pointer' : 'default',
            opacity: running ? 1 : 0.6,
          }}
        >
          Cancel
        </button>
        <span style={{ fontSize: 12, opacity: 0.7 }}>State: {state}</span>
      </div>

      <FileTable rows={rows} perFile={perFile} />
    </div>
  );
}

// The progress card of a runner, redrawn on its own while the runner changes (at most once per
// REDRAW_INTERVAL_MS), so that the screen around it is not redrawn with every file.
export function RunnerProgressPanel({
  runner,
  rows,
  summary,
}: {
  runner: RestoreRunner;
  rows: readonly RestoreItem[];
  summary: RestoreSummary | null;
}) {
  useRunnerRedraw(runner);
  return (
    <RestoreProgressPanel
      state={runner.state}
      perFile={runner.perFile}
      totals={runner.totals}
      currentId={runner.currentId}
      rows={rows}
      onCancel={runner.cancel}
      summary={summary}
    />
  );
}
