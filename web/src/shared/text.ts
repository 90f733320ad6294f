// A reply field, payload or answer as text: absent or null gives the empty text, anything else
// its text form.
export function textOf(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}
