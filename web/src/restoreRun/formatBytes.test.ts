import { formatBytes, formatBytesShort } from './formatBytes';

const TiB = 1024 ** 4;

describe('formatBytesShort', () => {
  it.each<[unknown, string]>([
    [0, '0.00 B'],
    [1, '1.00 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [1536, '1.50 KB'],
    [10_235, '10.00 KB'],
    [10_240, '10.0 KB'],
    [102_350, '100.0 KB'],
    [102_912, '101 KB'], // exactly 100.5 KB: the half goes up
    [1_048_064, '1024 KB'],
    [123_456_789, '118 MB'],
    [5 * 1024 * TiB, '5120 TB'],
    [-1, '—'],
    ['2048', '—'],
    [Number.POSITIVE_INFINITY, '—'],
    [Number.NaN, '—'],
    [null, '—'],
    [undefined, '—'],
  ])('%s gives %s', (value, text) => {
    expect(formatBytesShort(value)).toBe(text);
  });
});

describe('formatBytes', () => {
  it.each<[unknown, string]>([
    [0, '0 B'],
    [1, '1.00 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.00 KiB'],
    [1536, '1.50 KiB'],
    [10_235, '10.00 KiB'],
    [102_350, '100.0 KiB'],
    [1_048_064, '1024 KiB'],
    [123_456_789, '118 MiB'],
    [5 * 1024 * TiB, '5120 TiB'],
    [-1, '0 B'],
    ['2048', '2.00 KiB'],
    ['lots', '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    [null, '0 B'],
    [undefined, '0 B'],
  ])('%s gives %s', (value, text) => {
    expect(formatBytes(value)).toBe(text);
  });
});
