// Addresses that come from the local service's replies (notice links, installer downloads) are
// only followed when they are web addresses: a javascript: or file: address must not run script
// in the page or start a local program.
export function isWebAddress(value: unknown): value is string {
  if (typeof value !== 'string' || value.trim() === '') return false;
  try {
    const url = new URL(value.trim());
    return url.protocol === 'http:' || url.protocol === 'https:';
  } catch {
    return false;
  }
}
