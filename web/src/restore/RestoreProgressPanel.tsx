import type { CSSProperties } from 'react';
import { formatBytesShort } from './formatBytes';
import { filePercent, overallPercent } from './RestoreRunner';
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

export function RestoreProgressPanel({ state, perFile, totals, currentId, rows, onCancel, summary }: RestoreProgressPanelProps) {
  const overall = overallPercent(totals);
  const byteText =
    totals.bytesTotalKnown > 0
      ? `${formatBytesShort(totals.bytesDoneKnown)} / ${formatBytesShort(totals.bytesTotalKnown)}`
      : '—';
  const current = state === 'running' && currentId !== null ? perFile.get(currentId) : undefined;
  const currentName = currentId !== null ? (rows.find((r) => r.id === currentId)?.name ?? currentId) : '';
  const currentPercent = current ? filePercent(current) : null;
  const running = state === 'running';

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      <div>
        <div style={{ fontSize: 13, marginBottom: 6 }}>
          Overall: {overall}% • {byteText} ({totals.countDone}/{totals.countTotal})
        </div>
        <Bar percent={overall} label="Overall progress" />
        {summary && (
          <div style={{ fontSize: 12, marginTop: 8 }}>
            <div>
              Created: <b>{summary.created}</b> • Renamed: <b>{summary.renamed}</b> • Skipped: <b>{summary.skipped}</b> • Failed:{' '}
              <b>{summary.failed}</b>
            </div>
            {summary.totalPlanned > 0 && (
              <div>
                Bytes: <b>{formatBytesShort(summary.totalRestored)}</b> / {formatBytesShort(summary.totalPlanned)}
              </div>
            )}
          </div>
        )}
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

      <div style={{ border: '1px solid #E5E7EB', borderRadius: 8, maxHeight: 260, overflowY: 'auto' }}>
        <table style={{ width: '100%', fontSize: 13, borderCollapse: 'collapse' }}>
          <thead>
            <tr>
              <th style={{ ...cell, width: 28 }}>#</th>
              <th style={cell}>File</th>
              <th style={{ ...cell, width: 96 }}>Status</th>
              <th style={cell}>Error</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row, index) => {
              const record = perFile.get(row.id);
              return (
                <tr key={index} style={{ borderTop: '1px solid #E5E7EB' }}>
                  <td style={bodyCell}>{index + 1}</td>
                  <td style={bodyCell}>{row.name}</td>
                  <td style={bodyCell}>{record?.status ?? 'queued'}</td>
                  <td style={bodyCell}>{record?.error ?? ''}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </div>
  );
}
