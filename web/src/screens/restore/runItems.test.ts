import { planToRunItems, storeSummary, summaryText } from './runItems';

describe('planToRunItems', () => {
  it('reads text entries with sizes by id, and records by their first text id field', () => {
    const plan = {
      files: [
        'user_42/sources/a/b.jpg',
        'user_42/sources/c.txt',
        { id: 'user_42/sources/d.png', name: 'Dee', size: 7, bytes: 9 },
        { path: 'user_42/sources/e.png', bytes: 9 },
        { id: 5, key: 'user_42/sources/f/', size: '3' },
        { name: 'nameless' },
        'trailing/',
      ],
      per_file_bytes: { 'user_42/sources/a/b.jpg': 1536, 'user_42/sources/c.txt': 'x' },
    };
    expect(planToRunItems(plan as never)).toEqual([
      { id: 'user_42/sources/a/b.jpg', name: 'b.jpg', size: 1536 },
      { id: 'user_42/sources/c.txt', name: 'c.txt', size: null },
      { id: 'user_42/sources/d.png', name: 'Dee', size: 7 },
      { id: 'user_42/sources/e.png', name: 'e.png', size: 9 },
      { id: 'user_42/sources/f/', name: 'user_42/sources/f/', size: null },
      { id: '{"name":"nameless"}', name: 'nameless', size: null },
      { id: 'trailing/', name: 'trailing/', size: null },
    ]);
  });

  it('gives nothing for a plan without a file list', () => {
    expect(planToRunItems({ counts: { files: 2 } })).toEqual([]);
    expect(planToRunItems(null)).toEqual([]);
  });
});

describe('stored summary', () => {
  it('writes the five lines and the time', () => {
    const summary = { created: 1, renamed: 1, skipped: 0, failed: 0, totalPlanned: 3072, totalRestored: 3072 };
    expect(summaryText(summary)).toBe('Created: 1\nRenamed: 1\nSkipped: 0\nFailed: 0\nBytes: 3.00 KiB / 3.00 KiB');
    storeSummary(summary, new Date('2026-03-01T10:15:30Z'));
    expect(localStorage.getItem('ql.restore.lastSummaryText')).toBe(summaryText(summary));
    expect(localStorage.getItem('ql.restore.lastSummaryAt')).toBe('2026-03-01T10:15:30.000Z');
  });

  it('ignores a storage that refuses writes', () => {
    const set = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(() => storeSummary({ created: 0, renamed: 0, skipped: 0, failed: 0, totalPlanned: 0, totalRestored: 0 })).not.toThrow();
    set.mockRestore();
  });
});
