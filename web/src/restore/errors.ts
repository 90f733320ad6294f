// A failure's message: its message text when not empty, else the failure itself as text (the
// window shell's plug-ins reject with bare texts).
export function failureText(error: unknown): string {
  if (error !== null && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return String(error);
}

export function nowIso(): string {
  return new Date().toISOString();
}
