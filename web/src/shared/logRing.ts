// The interface's own recent log lines (boot, update polling, restore), kept in memory so that
// feedback can carry them. Only the newest lines are kept; the page's lifetime is the ring's.
// Lines enter it without the account's details (see privacy.ts), so that feedback sent as
// anonymous is.
import { withoutAccountDetails } from './privacy';

export const LOG_RING_LIMIT = 200;
// One line may quote a whole reply; cut it so that a single line cannot crowd out the rest.
export const LOG_LINE_LIMIT = 1000;

export type LogLevel = 'log' | 'warn' | 'error';

const ring: string[] = [];

function valueText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message ? `${value.name}: ${value.message}` : value.name;
  if (value === undefined) return 'undefined';
  if (typeof value === 'object' && value !== null) {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

export function logLineText(level: LogLevel, values: readonly unknown[]): string {
  const text = withoutAccountDetails(values.map(valueText).join(' '));
  const tag = level === 'log' ? '' : `[${level}] `;
  const line = `${new Date().toISOString()} ${tag}${text}`;
  return line.length > LOG_LINE_LIMIT ? line.slice(0, LOG_LINE_LIMIT) : line;
}

// Adds one line to the ring without writing it anywhere else.
export function recordLogLine(level: LogLevel, values: readonly unknown[]): void {
  try {
    ring.push(logLineText(level, values));
    if (ring.length > LOG_RING_LIMIT) ring.splice(0, ring.length - LOG_RING_LIMIT);
  } catch {
    // The ring is a convenience; logging goes on without it.
  }
}

// Writes to the developer console, as console.log/warn/error would, and keeps the line.
export function consoleLine(level: LogLevel, ...values: unknown[]): void {
  recordLogLine(level, values);
  try {
    console[level](...values);
  } catch {
    // nothing left to tell
  }
}

// The newest `count` lines, oldest first.
export function recentLogLines(count: number): string[] {
  if (count <= 0) return [];
  return ring.slice(-count);
}

export function clearLogRing(): void {
  ring.length = 0;
}
