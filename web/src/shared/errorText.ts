// Texts shown or logged for a failure. The window shell's plug-ins reject with bare texts, the
// fetch routines with errors, and a few callers with records shaped like an error: all count as
// carrying a message.

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error !== null && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return '';
}

// The failure's message when it has one that is not empty, else the fallback.
export function failureText(error: unknown, fallback: string): string {
  return messageOf(error) || fallback;
}

// The failure's message, else the failure itself as text.
export function errorMessage(error: unknown): string {
  return failureText(error, String(error));
}
