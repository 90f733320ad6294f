import { summarizeResults } from './summarizeResults';
import type { RestoreResult } from './types';

const at = '2026-03-01T10:15:30.000Z';
const result = (r: Partial<RestoreResult>): RestoreResult => ({
  id: 'x', requestedPath: '/r/x', finalPath: '/r/x', status: 'done', bytes: 0, finishedAt: at, ...r,
});

describe('summarizeResults', () => {
  it('counts each status once, renamed by a differing final path, and leaves cancelled files out', () => {
    const results = [
      result({ id: 'a', bytes: 100 }),
      result({ id: 'b', finalPath: '/r/x_1', bytes: 50 }),
      result({ id: 'c', status: 'skipped', finalPath: '' }),
      result({ id: 'd', status: 'failed', error: 'boom' }),
      result({ id: 'e', status: 'failed', error: 'boom' }),
      result({ id: 'f', status: 'canceled', finalPath: '' }),
    ];
    const items = [
      { id: 'a', name: 'a', size: 100 },
      { id: 'b', name: 'b', size: 60 },
      { id: 'c', name: 'c', size: null },
      { id: 'd', name: 'd', size: 7 },
    ];
    expect(summarizeResults(results, items)).toEqual({
      created: 1, renamed: 1, skipped: 1, failed: 2, totalPlanned: 167, totalRestored: 150,
    });
  });

  it('gives zeros for an empty run', () => {
    expect(summarizeResults([], [])).toEqual({ created: 0, renamed: 0, skipped: 0, failed: 0, totalPlanned: 0, totalRestored: 0 });
  });
});
