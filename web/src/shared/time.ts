// Times as the interface writes and shows them.

// Now as ISO 8601 in UTC with milliseconds (2026-03-01T10:15:30.000Z).
export function nowIso(): string {
  return new Date().toISOString();
}

// A stored time in the user's locale; a text that is no time is shown as it came.
export function localDateTime(text: string | null | undefined): string {
  if (!text) return '';
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleString();
}
