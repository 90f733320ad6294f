// The user's dismissals, kept in local storage with no expiry.
export const DISMISSED_VERSION_KEY = 'ql_update_dismissed_version';
export const DISMISSED_MESSAGES_KEY = 'ql_dismissed_message_ids';

export function readDismissedVersion(): string | null {
  try {
    const value = window.localStorage.getItem(DISMISSED_VERSION_KEY);
    return value ? value : null;
  } catch {
    return null;
  }
}

// A JSON array; "5" counts as 5, anything that does not convert to a finite number is left out.
export function parseDismissedIds(text: string | null): Set<number> {
  const ids = new Set<number>();
  if (!text) return ids;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return ids;
  }
  if (!Array.isArray(parsed)) return ids;
  for (const element of parsed) {
    const id = Number(element);
    if (Number.isFinite(id)) ids.add(id);
  }
  return ids;
}

export function readDismissedIds(): Set<number> {
  try {
    return parseDismissedIds(window.localStorage.getItem(DISMISSED_MESSAGES_KEY));
  } catch {
    return new Set();
  }
}

export function writeDismissedVersion(version: string): void {
  try {
    window.localStorage.setItem(DISMISSED_VERSION_KEY, version);
  } catch {
    // the dismissal still holds until the page reloads
  }
}

export function writeDismissedIds(ids: ReadonlySet<number>): void {
  try {
    window.localStorage.setItem(DISMISSED_MESSAGES_KEY, JSON.stringify(Array.from(ids)));
  } catch {
    // the dismissal still holds until the page reloads
  }
}
