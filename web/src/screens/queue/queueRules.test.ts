import { describe, expect, it } from 'vitest';
import {
  errorHints, neighbourTab, pillText, rankGroups, readHideDone, rowKey, rowsToShow, sameRows, tabCounts, tagRows,
  writeHideDone,
  type LoadedStatus, type QueueTab, type RowLike,
} from './queueRules';

function tagged(lists: Partial<Record<LoadedStatus, RowLike[]>>) {
  return {
    pending: tagRows(lists.pending ?? [], 'pending'),
    uploading: tagRows(lists.uploading ?? [], 'uploading'),
    done: tagRows(lists.done ?? [], 'done'),
    error: tagRows(lists.error ?? [], 'error'),
  };
}

const shownAs = (tab: QueueTab, lists: Partial<Record<LoadedStatus, RowLike[]>>, hideDone = false) =>
  rowsToShow(tab, tagged(lists), hideDone).map((shown) => `${shown.row.path ?? shown.row.id}:${shown.status}`);

describe('the All merge', () => {
  it('shows a row answered under uploading and done once, as uploading', () => {
    expect(
      shownAs('all', {
        uploading: [{ id: 7, path: 'a.jpg', status: 'uploading' }],
        done: [{ id: 7, path: 'a.jpg', status: 'done' }],
      }),
    ).toEqual(['a.jpg:uploading']);
  });

  it('keeps the order of equal ranks: pending answer first, each as received', () => {
    expect(
      shownAs('all', {
        pending: [
          { id: 1, path: 'p1', status: 'claimed' },
          { id: 2, path: 'p2', status: 'pending' },
          { id: 3, path: 'p3', status: 'claimed' },
        ],
        uploading: [
          { id: 4, path: 'u1', status: 'claimed' },
          { id: 5, path: 'u2', status: 'uploading' },
          { id: 6, path: 'u3', status: 'claimed' },
        ],
      }),
    ).toEqual(['u2:uploading', 'p1:claimed', 'p3:claimed', 'u1:claimed', 'u3:claimed', 'p2:pending']);
  });

  it('sorts by rank: uploading, ready, ticketing, claimed, pending, error, done', () => {
    expect(
      shownAs('all', {
        pending: [
          { id: 'd', status: 'done' }, { id: 'e', status: 'error' }, { id: 'p', status: 'pending' },
          { id: 'c', status: 'claimed' }, { id: 't', status: 'ticketing' }, { id: 'r', status: 'ready' },
          { id: 'u', status: 'uploading' },
        ],
      }),
    ).toEqual(['u:uploading', 'r:ready', 't:ticketing', 'c:claimed', 'p:pending', 'e:error', 'd:done']);
  });

  it('takes the requested status when a row has none', () => {
    expect(shownAs('all', { error: [{ id: 1, path: 'x', status: '' }], pending: [{ id: 2, path: 'y' }] })).toEqual([
      'y:pending',
      'x:error',
    ]);
  });

  it('leaves a single-status tab in the order received', () => {
    expect(
      shownAs('pending', { pending: [{ id: 1, path: 'b', status: 'pending' }, { id: 2, path: 'a', status: 'claimed' }] }),
    ).toEqual(['b:pending', 'a:claimed']);
  });

  it('hides done rows on every tab when asked, the Done tab included', () => {
    const lists = { done: [{ id: 1, path: 'd' }], pending: [{ id: 2, path: 'p', status: 'done' }, { id: 3, path: 'q' }] };
    expect(shownAs('all', lists, true)).toEqual(['q:pending']);
    expect(shownAs('done', lists, true)).toEqual([]);
    expect(shownAs('done', lists, false)).toEqual(['d:done']);
  });
});

describe('row keys', () => {
  it.each<[RowLike, RowLike, boolean]>([
    [{ id: 5 }, { id: '5' }, true],
    [{ id: 5, path: 'a' }, { id: 6, path: 'a' }, false],
    [{ id: 'a.jpg' }, { path: 'a.jpg' }, false],
    [{ path: 'a.jpg' }, { path: 'a.jpg', error: 'x' }, true],
    [{ id: null, path: 'a' }, { path: 'a' }, true],
    [{ path: '', error: 'boom' }, { error: 'boom' }, true],
    [{ error: 'boom' }, { path: 'boom' }, false],
    [{ error: null }, { error: '' }, true],
  ])('%j and %j match: %s', (a, b, same) => {
    expect(rowKey(a, 'error') === rowKey(b, 'error')).toBe(same);
  });

  it('tells status keys apart by status and error', () => {
    expect(rowKey({ error: 'x' }, 'error')).not.toBe(rowKey({ error: 'x' }, 'pending'));
    expect(rowKey({ error: 'x' }, 'error')).not.toBe(rowKey({ error: 'y' }, 'error'));
  });

  it('de-duplicates within one tab, keeping the first', () => {
    expect(
      shownAs('error', { error: [{ id: 1, path: 'a', error: 'first' }, { id: 1, path: 'a', error: 'second' }] }),
    ).toEqual(['a:error']);
    expect(rowsToShow('error', tagged({ error: [{ id: 1, error: 'first' }, { id: 1, error: 'second' }] }), false)[0].row.error).toBe('first');
  });
});

describe('malformed replies', () => {
  it('skips entries that are no records but still counts them as received', () => {
    const received = [null, 'x', { id: 1, path: 'a' }] as unknown as RowLike[];
    expect(tagRows(received, 'pending').map((shown) => shown.key)).toEqual(['id:1']);
    expect(tabCounts({ pending: received, uploading: [], done: [], error: [] }).pending).toBe(3);
  });
});

describe('counts, tabs and hints', () => {
  it('counts lists as received and sums them for All', () => {
    expect(tabCounts({ pending: [1, 2], uploading: [], done: [1, 1, 1], error: [1] })).toEqual({
      all: 6, pending: 2, uploading: 0, done: 3, error: 1,
    });
  });

  it.each<[QueueTab, 1 | -1, QueueTab]>([
    ['all', 1, 'pending'],
    ['all', -1, 'all'],
    ['error', 1, 'error'],
    ['error', -1, 'done'],
  ])('from %s step %i selects %s', (tab, step, expected) => {
    expect(neighbourTab(tab, step)).toBe(expected);
  });

  it.each([
    ['GET /queue (pending) failed: 500', false, false],
    ['upload: missing b2_bucket env', true, false],
    ['blocked by cors policy', false, true],
    ['No Access-Control-Allow-Origin header', false, true],
    ['Missing B2_BUCKET; CORS', true, true],
  ])('%j: b2 %s, cors %s', (text, b2, cors) => {
    expect(errorHints(text)).toEqual({ b2, cors });
  });

  it('capitalises pill texts', () => {
    expect(pillText('claimed')).toBe('Claimed');
    expect(pillText('stalled')).toBe('Stalled');
  });
});

describe('hide done in local storage', () => {
  function storageWith(value: string | null): Storage {
    const store = new Map<string, string>();
    if (value !== null) store.set('ql.queue.hideDone', value);
    return {
      getItem: (key: string) => store.get(key) ?? null,
      setItem: (key: string, next: string) => void store.set(key, next),
    } as Storage;
  }

  it.each([
    ['true', true],
    [null, true],
    ['false', false],
    ['TRUE', false],
    ['', false],
    ['1', false],
  ])('stored %j reads %s', (stored, expected) => {
    expect(readHideDone(() => storageWith(stored))).toBe(expected);
  });

  it('reads true from unreadable storage and ignores write failures', () => {
    const broken = () => {
      throw new Error('SecurityError');
    };
    expect(readHideDone(broken)).toBe(true);
    expect(() => writeHideDone(broken, false)).not.toThrow();
    const failing = { getItem: () => null, setItem: () => { throw new Error('QuotaExceeded'); } } as unknown as Storage;
    expect(() => writeHideDone(() => failing, true)).not.toThrow();
  });
});

describe('table bodies', () => {
  it('splits rows sorted by rank into runs of one rank', () => {
    const rows = rowsToShow('all', tagged({
      pending: [{ id: 1, status: 'pending' }, { id: 2, status: 'claimed' }, { id: 3, status: 'pending' }],
      uploading: [{ id: 4, status: 'uploading' }],
    }), false);
    expect(rankGroups(rows).map((group) => [group.rank, group.rows.map((r) => r.row.id)])).toEqual([
      [1, [4]], [4, [2]], [5, [1, 3]],
    ]);
    expect(rankGroups([])).toEqual([]);
  });
});

describe('an answer that brings the same rows back', () => {
  const held: RowLike[] = [
    { id: 1, path: 'a.jpg', status: 'pending', error: null },
    { id: 2, path: 'b.jpg', status: 'error', error: 'HTTP 500' },
  ];
  const copy = (change: (rows: RowLike[]) => void = () => undefined) => {
    const rows = held.map((row) => ({ ...row }));
    change(rows);
    return rows;
  };
  it.each([
    ['a fresh copy', copy(), true],
    ['a field the screen does not read changed', copy((r) => Object.assign(r[0], { updated_at: 'later' })), true],
    ['the order changed', copy((r) => r.reverse()), false],
    ['a status changed', copy((r) => { r[0].status = 'claimed'; }), false],
    ['an error text changed', copy((r) => { r[1].error = 'HTTP 503'; }), false],
    ['an id changed', copy((r) => { r[0].id = '1'; }), false],
    ['a path became absent', copy((r) => { delete r[1].path; }), false],
    ['a row more', copy((r) => r.push({ id: 3 })), false],
    ['a row fewer', copy((r) => r.pop()), false],
  ])('%s: %s', (_, answer, same) => {
    expect(sameRows(held, answer)).toBe(same);
  });

  it('compares entries that are no records as they are', () => {
    expect(sameRows([null, 'x'] as unknown as RowLike[], [null, 'x'] as unknown as RowLike[])).toBe(true);
    expect(sameRows([null] as unknown as RowLike[], [{ id: null }])).toBe(false);
  });
});
