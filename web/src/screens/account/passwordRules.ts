import { textOf } from '../../shared/text';

export interface PasswordFields {
  bothFilled: boolean;
  matching: boolean;
}

// Filled ignores blanks; matching does not: a trailing blank is part of a password.
export function comparePasswords(first: string, second: string): PasswordFields {
  const bothFilled = first.trim() !== '' && second.trim() !== '';
  return { bothFilled, matching: bothFilled && first === second };
}

export function shownOrDash(value: unknown): string {
  return textOf(value).trim() || '—';
}
