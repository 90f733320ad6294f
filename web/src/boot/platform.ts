// What the page knows of the system it runs on, decided once at page load.

interface NavigatorLike {
  userAgent?: string;
  platform?: string;
}

let macDebug = false;
let macintosh = false;

export function decidePlatform(nav: NavigatorLike = typeof navigator === 'undefined' ? {} : navigator): void {
  macDebug = /mac/i.test(nav.userAgent || nav.platform || '');
  // The sidecar's extra environment follows the exact user-agent word.
  macintosh = (nav.userAgent ?? '').includes('Macintosh');
}

export function isMacDebugOn(): boolean {
  return macDebug;
}

export function isMacintosh(): boolean {
  return macintosh;
}

// The maker's web-service interface, handed to the companion program on macOS. A build setting.
export const ADMIN_BASE_URL: string =
  (import.meta.env.VITE_QL_ADMIN_BASE_URL as string | undefined) ?? 'https://admin.quillorant.com';
