import { rowWindow } from './useRowWindow';

describe('rowWindow', () => {
  // Rows 0–2 are 30 px high, the rest 10 px: tops 0, 30, 60, 90, 100, 110, …
  const top = (i: number) => (i <= 3 ? i * 30 : 90 + (i - 3) * 10);
  it.each([
    // Each with one row drawn beyond either edge of the view.
    ['the top: row 0 in view', 0, 25, { start: 0, end: 2 }],
    ['rows 1 and 2 in view', 45, 25, { start: 0, end: 4 }],
    ['rows 6 to 8 in view, past the tall rows', 120, 25, { start: 5, end: 10 }],
    ['far below the end: the last row', 10 ** 6, 25, { start: 98, end: 100 }],
    ['above the top', -50, 25, { start: 0, end: 2 }],
  ])('%s', (_, y, viewport, expected) => {
    expect(rowWindow(top, 100, y, viewport, 1)).toEqual(expected);
  });

  it('has nothing to draw for no rows', () => {
    expect(rowWindow(top, 0, 0, 100, 5)).toEqual({ start: 0, end: 0 });
  });
});
