// Byte texts. Two flavours: `formatBytes` (binary unit names, "0 B" for nothing) for the Restore
// screen's texts and the stored summary, `formatBytesShort` ("—" for no value) for the progress card.

const LONG_UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB'] as const;
const SHORT_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

// The number of decimals is chosen from the value before rounding, so 9.995 KB becomes
// "10.00 KB" rather than "10.0 KB". toFixed rounds ties away from zero on the exact binary value,
// which is "halves up" for the non-negative values that reach it.
function scaled(value: number, units: readonly string[]): string {
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
  return `${value.toFixed(decimals)} ${units[unit]}`;
}

export function formatBytes(value: unknown): string {
  const n = value === undefined || value === null ? 0 : Number(value);
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  return scaled(n, LONG_UNITS);
}

export function formatBytesShort(value: unknown): string {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return '—';
  return scaled(value, SHORT_UNITS);
}
