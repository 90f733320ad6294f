import { abandonReport, accountRootOfItems, pendingToRunItems } from './jobRecords';

describe('pendingToRunItems', () => {
  it('names items by their last segment, missing sizes as null', () => {
    expect(pendingToRunItems([{ item_id: 'user_1/sources/x/y.txt', size: 4 }, { item_id: 'z', size: undefined as never }])).toEqual([
      { id: 'user_1/sources/x/y.txt', name: 'y.txt', size: 4 },
      { id: 'z', name: 'z', size: null },
    ]);
  });
});

describe('abandonReport', () => {
  it('sends the job counters with the failed count, in order', () => {
    const report = abandonReport({
      id: 'j1', restore_base: 'D:\\R', started_at: '2026-03-01T10:15:30.000Z',
      items_planned: 10, items_restored: 4, bytes_planned: 1000, bytes_restored: 400,
    });
    expect(JSON.stringify(report)).toBe(
      '{"job_id":"j1","status":"partial","items_planned":10,"items_restored":4,"items_failed":6,"bytes_planned":1000,"bytes_restored":400,"started_at":"2026-03-01T10:15:30.000Z"}',
    );
  });

  it('sends zeros for absent counters and leaves out a missing start time', () => {
    expect(abandonReport({ id: 'j2', restore_base: 'D:\\R', started_at: '' })).toEqual({
      job_id: 'j2', status: 'partial', items_planned: 0, items_restored: 0, items_failed: 0, bytes_planned: 0, bytes_restored: 0,
    });
  });
});

describe('accountRootOfItems', () => {
  const items = (...ids: string[]) => ids.map((id) => ({ id, name: id, size: null }));
  it.each([
    [['user_42/sources/p/q.txt', 'user_42/sources/r.txt'], 'user_42'],
    [['user_42/sources/p/q.txt', 'user_43/sources/r.txt'], null],
    [['user_42/sources/p/q.txt', 'sources/r.txt'], null],
    [['/user_42/sources/q.txt'], null],
    [['user_/q.txt'], null],
    [[], null],
  ])('%j gives %s', (ids, root) => {
    expect(accountRootOfItems(items(...ids))).toBe(root);
  });
});
