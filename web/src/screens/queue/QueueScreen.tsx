import { memo, useEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactElement } from 'react';
import { fetchQueue, requeueErrors } from '../../api/queue';
import { getVerifySize, setVerifySize } from '../../api/settings';
import type { QueueRow } from '../../api/types';
import { SecondaryButton } from '../../ui/Button';
import { Card } from '../../ui/Card';
import { ErrorBox } from '../../ui/ErrorBox';
import { ScreenFrame } from '../../ui/ScreenFrame';
import { colors, monoFont, palette, visuallyHidden } from '../../ui/theme';
import { errorMessage, failureText } from '../../shared/errorText';
import { useLatestLoad, useShown } from '../../shared/useLatestLoad';
import { StatusPill } from './StatusPill';
import {
  DEFAULT_PAGE_SIZE, LOADED_STATUSES, PAGE_SIZES, QUEUE_ORDER, QUEUE_POLL_MS, QUEUE_TABS, countsChange, errorHints, neighbourTab,
  rankGroups, readHideDone, rowsToShow, sameRows, tabCounts, tagRows, writeHideDone,
  type LoadedStatus, type QueueTab, type ShownRow, type TabLook,
} from './queueRules';

type Lists = Record<LoadedStatus, QueueRow[]>;
type Offsets = Record<QueueTab, number>;

const EMPTY_LISTS: Lists = { pending: [], uploading: [], done: [], error: [] };
const ZERO_OFFSETS: Offsets = { all: 0, pending: 0, uploading: 0, done: 0, error: 0 };

const localStorageSource = () => window.localStorage;

function rowsOf(reply: unknown): QueueRow[] {
  return Array.isArray(reply) ? (reply as QueueRow[]) : [];
}

function TabButton({
  look, selected, count, onSelect, onKeyDown,
}: {
  look: TabLook;
  selected: boolean;
  count: number;
  onSelect: () => void;
  onKeyDown: (event: KeyboardEvent<HTMLButtonElement>) => void;
}) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={selected}
      onClick={onSelect}
      onKeyDown={onKeyDown}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 6,
        padding: '6px 12px',
        border: 'none',
        borderLeft: look.id === 'all' ? 'none' : `1px solid ${palette.gray200}`,
        background: selected ? look.selectedBackground : palette.white,
        color: selected ? look.selectedText : palette.gray900,
        boxShadow: !selected && look.outline ? `inset 0 0 0 1px ${look.outline}` : 'none',
        // The bar rounds its corners; the last tab's outline follows them instead of being cut.
        borderRadius: look.id === QUEUE_TABS[QUEUE_TABS.length - 1].id ? '0 9px 9px 0' : 0,
        font: 'inherit',
        fontSize: 14,
        cursor: 'pointer',
      }}
    >
      {look.caption}
      <span
        style={{
          borderRadius: 9999,
          padding: '0 7px',
          fontSize: 12,
          lineHeight: '18px',
          background: selected ? look.selectedBadgeBackground : look.badgeBackground,
          color: selected ? palette.white : look.badgeText,
        }}
      >
        {count}
      </span>
    </button>
  );
}

// Rows re-render only when what they show changes, so a poll that brings the same 4000 rows
// back touches no row. Styles are shared constants: a large table mounts many rows at once.
const rowStyle: CSSProperties = { borderTop: `1px solid ${palette.gray100}` };
const pathCellStyle: CSSProperties = { padding: '6px 8px', overflow: 'hidden' };
// The line box is made taller than the font's own: with the overflow hidden, a monospace face
// whose underscore sits below its descent would otherwise lose every "_" of a file name.
const pathStyle: CSSProperties = {
  fontFamily: monoFont,
  lineHeight: 1.5,
  display: 'block',
  whiteSpace: 'nowrap',
  overflow: 'hidden',
  textOverflow: 'ellipsis',
};
const statusCellStyle: CSSProperties = { padding: '6px 8px', textAlign: 'right' };
const rowErrorStyle: CSSProperties = { color: palette.red700, fontSize: 12, marginLeft: 6 };

const QueueTableRow = memo(function QueueTableRow({
  path, status, error,
}: {
  path: string | null | undefined;
  status: string;
  error: string | null | undefined;
}) {
  return (
    <tr style={rowStyle}>
      <td style={pathCellStyle}>
        <code style={pathStyle}>{path === undefined || path === null ? '(no path)' : path}</code>
      </td>
      <td style={statusCellStyle}>
        <StatusPill status={status} />
        {status === 'error' && error ? <span style={rowErrorStyle}>— {error}</span> : null}
      </td>
    </tr>
  );
});

interface DrawnRow {
  path: string | null | undefined;
  status: string;
  error: string | null | undefined;
  element: ReactElement;
}

// One body per rank run; skipped entirely when a poll brought the same rows back.
const QueueTableBody = memo(
  function QueueTableBody({ rows }: { rows: readonly ReactElement[] }) {
    return <tbody>{rows}</tbody>;
  },
  (before, after) => sameElements(before.rows, after.rows),
);

function sameElements(a: readonly ReactElement[], b: readonly ReactElement[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

// Hands out the element drawn for a row at the last poll when nothing it shows has changed, so
// React passes over unchanged rows without comparing their props.
function drawRows(rows: readonly ShownRow<QueueRow>[], previous: Map<string, DrawnRow>, next: Map<string, DrawnRow>) {
  return rows.map((item) => {
    const { path, error } = item.row;
    const drawn = previous.get(item.key);
    if (drawn && drawn.path === path && drawn.status === item.status && drawn.error === error) {
      next.set(item.key, drawn);
      return drawn.element;
    }
    const element = <QueueTableRow key={item.key} path={path} status={item.status} error={error} />;
    next.set(item.key, { path, status: item.status, error, element });
    return element;
  });
}

// The lists as last set, and the counts that a reload changed, for a screen reader.
interface QueueView {
  lists: Lists;
  countsNews: string;
  // Whether any answer came in this visit: the first only sets what later ones are compared with.
  answered: boolean;
}

const NO_VIEW: QueueView = { lists: EMPTY_LISTS, countsNews: '', answered: false };

// A reload whose answers bring back what the lists hold keeps the view as it is, so that the
// screen is not drawn again once a second for the same rows.
function keepAnswers(view: QueueView, answers: Partial<Lists>): QueueView {
  let next = view.lists;
  for (const status of LOADED_STATUSES) {
    const rows = answers[status];
    if (rows && !sameRows(next[status], rows)) next = { ...next, [status]: rows };
  }
  if (next === view.lists) return view.answered ? view : { ...view, answered: true };
  const news = view.answered ? countsChange(tabCounts(view.lists), tabCounts(next)) : '';
  return { lists: next, countsNews: news !== '' ? news : view.countsNews, answered: true };
}

async function loadLists(tab: QueueTab, pageSize: number, offset: number): Promise<Partial<Lists>> {
  if (tab === 'all') {
    const replies = await Promise.all(
      LOADED_STATUSES.map((status) => fetchQueue(status, pageSize, offset, QUEUE_ORDER)),
    );
    return {
      pending: rowsOf(replies[0]),
      uploading: rowsOf(replies[1]),
      done: rowsOf(replies[2]),
      error: rowsOf(replies[3]),
    };
  }
  return { [tab]: rowsOf(await fetchQueue(tab, pageSize, offset, QUEUE_ORDER)) };
}

export function QueueScreen() {
  const [tab, setTab] = useState<QueueTab>('all');
  const [pageSize, setPageSize] = useState<number>(DEFAULT_PAGE_SIZE);
  const [offsets, setOffsets] = useState<Offsets>(ZERO_OFFSETS);
  const [hideDone, setHideDone] = useState(() => readHideDone(localStorageSource));
  const onScreen = useShown();
  // A click on the checkbox before the first read answers wins over that answer.
  const verifyRead = useLatestLoad(() => getVerifySize(), [], false);
  const [verifyChoice, setVerifyChoice] = useState<boolean | null>(null);
  const verify = verifyChoice ?? verifyRead.data;

  useEffect(() => writeHideDone(localStorageSource, hideDone), [hideDone]);

  // A change of tab, page size or offset begins a new view with a foreground load, which clears
  // the error: the answers of the views before it are dropped. Beside it, at once and then every
  // second, background loads, which leave the error: the loads of one view may overlap, and the
  // last to finish wins.
  const offset = offsets[tab];
  const view = useLatestLoad(() => loadLists(tab, pageSize, offset), [tab, pageSize, offset], NO_VIEW, {
    keep: keepAnswers,
  });
  const { lists, countsNews } = view.data;
  const error = view.error === null ? null : errorMessage(view.error);
  const { refresh } = view;
  useEffect(() => {
    refresh();
    const timer = setInterval(refresh, QUEUE_POLL_MS);
    return () => clearInterval(timer);
  }, [refresh, tab, pageSize, offset]);

  const pendingTagged = useMemo(() => tagRows(lists.pending, 'pending'), [lists.pending]);
  const uploadingTagged = useMemo(() => tagRows(lists.uploading, 'uploading'), [lists.uploading]);
  const doneTagged = useMemo(() => tagRows(lists.done, 'done'), [lists.done]);
  const errorTagged = useMemo(() => tagRows(lists.error, 'error'), [lists.error]);
  const shown = useMemo(
    () =>
      rowsToShow(
        tab,
        { pending: pendingTagged, uploading: uploadingTagged, done: doneTagged, error: errorTagged },
        hideDone,
      ),
    [tab, pendingTagged, uploadingTagged, doneTagged, errorTagged, hideDone],
  );
  const drawn = useRef(new Map<string, DrawnRow>());
  // Only the All view is sorted by rank; a single-status tab keeps the order received in one body.
  const bodies = useMemo(() => {
    const groups = tab === 'all' ? rankGroups(shown) : [{ rank: 0, rows: shown }];
    const next = new Map<string, DrawnRow>();
    const drawnBodies = groups.map((group) => ({ rank: group.rank, rows: drawRows(group.rows, drawn.current, next) }));
    drawn.current = next;
    return drawnBodies;
  }, [tab, shown]);
  const counts = useMemo(() => tabCounts(lists), [lists]);

  const onTabKey = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === 'ArrowRight' || event.key === 'ArrowLeft') {
      event.preventDefault();
      setTab((current) => neighbourTab(current, event.key === 'ArrowRight' ? 1 : -1));
    }
  };

  const changeVerify = (next: boolean) => {
    const former = verify;
    setVerifyChoice(next);
    const putBack = () => {
      if (onScreen()) setVerifyChoice(former);
    };
    setVerifySize(next).then((accepted) => {
      if (!accepted) putBack();
    }, putBack);
  };

  const requeue = async () => {
    // The window shell's confirm answers with a promise; a plain browser answers at once.
    const answer: boolean | Promise<boolean> = window.confirm('Requeue all errored files?');
    if (!(await answer)) return;
    try {
      const reply = await requeueErrors();
      window.alert(`Requeued ${reply.requeued} file(s)`);
    } catch (err) {
      window.alert(failureText(err, 'Requeue failed'));
    }
  };

  const hints = error !== null ? errorHints(error) : null;
  const paging = tab !== 'all';
  const prevEnabled = paging && offsets[tab] > 0;
  const nextEnabled = paging && shown.length >= pageSize;

  return (
    <ScreenFrame title="Queue">
      <Card>
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 12, justifyContent: 'space-between', alignItems: 'center' }}>
          {/* The tabs' counts change with the polls: the status region below says which did,
              rather than the whole bar again. */}
          <span role="status" style={visuallyHidden}>
            {countsNews}
          </span>
          <div
            role="tablist"
            aria-label="Queue status"
            style={{ display: 'inline-flex', border: `1px solid ${palette.gray200}`, borderRadius: 10, overflow: 'hidden' }}
          >
            {QUEUE_TABS.map((look) => (
              <TabButton
                key={look.id}
                look={look}
                selected={tab === look.id}
                count={counts[look.id]}
                onSelect={() => setTab(look.id)}
                onKeyDown={onTabKey}
              />
            ))}
          </div>
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: 12, alignItems: 'center', fontSize: 14 }}>
            {tab === 'error' && <SecondaryButton onClick={() => void requeue()}>Requeue errored files</SecondaryButton>}
            <label style={{ display: 'inline-flex', alignItems: 'center' }}>
              <input type="checkbox" checked={verify} onChange={(event) => changeVerify(event.target.checked)} />
              {' Verify uploads (HEAD)'}
            </label>
            <label style={{ display: 'inline-flex', alignItems: 'center', gap: 6 }}>
              Page size:
              <select
                value={pageSize}
                onChange={(event) => setPageSize(Number(event.target.value))}
                style={{ border: `1px solid ${colors.border}`, borderRadius: 8, fontFamily: 'inherit', fontSize: 14, height: 30, background: palette.white }}
              >
                {PAGE_SIZES.map((size) => (
                  <option key={size} value={size}>
                    {size}
                  </option>
                ))}
              </select>
            </label>
            <SecondaryButton
              onClick={() => setHideDone((current) => !current)}
              title={hideDone ? "Show 'Done' entries again" : "UI-only: hides 'Done' entries from this view"}
              style={{ padding: '4px 10px', fontSize: 13 }}
            >
              {hideDone ? 'Show done' : 'Clear done'}
            </SecondaryButton>
          </div>
        </div>

        {error !== null && hints !== null && (
          <ErrorBox style={{ marginTop: 12 }}>
            <div style={{ fontWeight: 700 }}>Queue error</div>
            <div>{error}</div>
            {hints.b2 && (
              <div style={{ marginTop: 6 }}>
                Hint: B2 is not configured on this device. The uploader will keep failing until it’s set; we should pause the worker or mark items error until config exists.
              </div>
            )}
            {hints.cors && (
              <div style={{ marginTop: 6 }}>
                Hint: this call bypassed the app proxy and hit 127.0.0.1 directly. Let’s make sure{' '}
                <code style={{ fontFamily: monoFont }}>apiFetch</code> is used everywhere and its dev fallback is correct.
              </div>
            )}
          </ErrorBox>
        )}

        <table style={{ width: '100%', fontSize: 14, borderCollapse: 'collapse', tableLayout: 'fixed', marginTop: 12 }}>
          <thead>
            <tr>
              <th style={{ textAlign: 'left', padding: '6px 8px' }}>Filename</th>
              <th style={{ textAlign: 'right', padding: '6px 8px', width: 160 }}>Status</th>
            </tr>
          </thead>
          {shown.length === 0 ? (
            <tbody>
              <tr>
                <td colSpan={2} style={{ padding: '6px 8px', color: palette.gray500 }}>
                  No items.
                </td>
              </tr>
            </tbody>
          ) : (
            bodies.map((body) => <QueueTableBody key={body.rank} rows={body.rows} />)
          )}
        </table>

        <div style={{ display: 'flex', gap: 8, alignItems: 'center', marginTop: 12, fontSize: 14 }}>
          <SecondaryButton
            disabled={!prevEnabled}
            onClick={() => setOffsets((current) => ({ ...current, [tab]: Math.max(0, current[tab] - pageSize) }))}
          >
            Prev
          </SecondaryButton>
          <SecondaryButton
            disabled={!nextEnabled}
            onClick={() => setOffsets((current) => ({ ...current, [tab]: current[tab] + pageSize }))}
          >
            Next
          </SecondaryButton>
          <span>Page offset: {offsets[tab]}</span>
        </div>
      </Card>
    </ScreenFrame>
  );
}
