import { localDateTime, nowIso } from './time';

describe('times', () => {
  it.each([
    ['2026-03-01T10:15:30.000Z', new Date('2026-03-01T10:15:30.000Z').toLocaleString()],
    ['not a time', 'not a time'],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ])('localDateTime(%j) is %j', (text, shown) => {
    expect(localDateTime(text)).toBe(shown);
  });

  it('writes now in UTC with milliseconds', () => {
    expect(nowIso()).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });
});
