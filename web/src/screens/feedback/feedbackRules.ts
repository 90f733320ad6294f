// What the feedback dialog reads and composes: its remembered choices, the last restore summary
// and the recent log lines.
import { recentLogLines } from '../../shared/logRing';
import { localDateTime } from '../../shared/time';

export const PREF_INCLUDE_SUMMARY_KEY = 'ql.pref.feedback.includeSummary';
export const PREF_INCLUDE_LOG_KEY = 'ql.pref.feedback.includeLog';
// The dialog's own last choice decides first, then the Settings defaults.
export const INCLUDE_SUMMARY_KEYS = [PREF_INCLUDE_SUMMARY_KEY, 'ql.settings.feedback.includeSummary'] as const;
export const INCLUDE_LOG_KEYS = [
  PREF_INCLUDE_LOG_KEY,
  'ql.settings.feedback.includeLog',
  'ql.settings.attachRecentLogSnippets',
] as const;
export const LAST_SUMMARY_TEXT_KEY = 'ql.restore.lastSummaryText';
export const LAST_SUMMARY_AT_KEY = 'ql.restore.lastSummaryAt';
export const RECENT_LOG_LINES = 200;

export interface LastSummary {
  text: string;
  at: string | null;
}

export function loadLastSummary(): LastSummary | null {
  try {
    const text = window.localStorage.getItem(LAST_SUMMARY_TEXT_KEY) ?? '';
    if (text.trim() === '') return null;
    const at = window.localStorage.getItem(LAST_SUMMARY_AT_KEY);
    return { text, at: at ? at : null };
  } catch {
    return null;
  }
}

// Only the exact texts "true" and "false" decide; anything else moves on to the next key.
export function readFirstBool(keys: readonly string[], fallback: boolean): boolean {
  try {
    for (const key of keys) {
      const value = window.localStorage.getItem(key);
      if (value === 'true') return true;
      if (value === 'false') return false;
    }
  } catch {
    // an unreadable storage decides nothing
  }
  return fallback;
}

export function saveBool(key: string, value: boolean): void {
  try {
    window.localStorage.setItem(key, value ? 'true' : 'false');
  } catch {
    // the choice is lost; the dialog goes on
  }
}

export function recentLogText(lines: number): string {
  return recentLogLines(lines).join('\n');
}

export function summaryTimeText(at: string | null): string {
  return at === null ? 'recent' : localDateTime(at);
}

export interface FeedbackParts {
  message: string;
  contact: string;
  includeSummary: boolean;
  includeLog: boolean;
  summary: LastSummary | null;
  logText: string;
}

// Sections follow the message as typed, each after an empty line and "---", always in the
// order summary, logs, contact.
export function composeFeedbackMessage(parts: FeedbackParts): string {
  let text = parts.message;
  if (parts.includeSummary && parts.summary) {
    text += `\n\n---\nLast restore summary (${summaryTimeText(parts.summary.at)}):\n${parts.summary.text}`;
  }
  if (parts.includeLog && parts.logText.trim() !== '') {
    text += `\n\n---\nRecent logs (last ${RECENT_LOG_LINES} lines):\n${parts.logText}`;
  }
  const contact = parts.contact.trim();
  if (contact !== '') text += `\n\n---\nContact: ${contact}`;
  return text;
}
