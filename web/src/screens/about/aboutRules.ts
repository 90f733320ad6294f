// The About screen's rules: where the health request goes, and whether the last check names a
// different client version.
import { backendBaseUrl } from '../../api/client';
import type { ClientVersionInfo } from '../../api/types';
import { textOf } from '../../shared/text';
import { isWebAddress } from '../../shared/webAddress';

declare global {
  interface Window {
    // An override of the local service's address for the health request; nothing sets it.
    __QL_BACKEND_URL?: unknown;
  }
}

export const ABOUT_HEALTH_TIMEOUT_MS = 1500;

export function aboutServiceBase(override: unknown = window.__QL_BACKEND_URL): string {
  if (typeof override === 'string' && override !== '') return override.replace(/\/+$/, '');
  return backendBaseUrl();
}

// Versions are compared as texts: any difference counts. No verdict without both texts.
export function updateVerdict(info: ClientVersionInfo | null, version: string): boolean | null {
  if (!info) return null;
  const latest = textOf(info.latest).trim();
  const current = version.trim();
  if (latest === '' || current === '') return null;
  return latest !== current;
}

export function latestText(info: ClientVersionInfo): string {
  return textOf(info.latest).trim();
}

// The installer address, only when it is a web address.
export function downloadAddress(info: ClientVersionInfo | null): string | null {
  const url = info?.download_url;
  return isWebAddress(url) ? url : null;
}
