// The text shown for a failure: the error's message, a rejected bare text as it is, else the
// fallback.
export function failureText(error: unknown, fallback: string): string {
  if (error instanceof Error) return error.message || fallback;
  if (typeof error === 'string') return error || fallback;
  return fallback;
}
