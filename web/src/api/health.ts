import type { HealthInfo } from './types';

// GET /health, the one request for the local service's health. Not through apiFetch: each caller
// names the base (the start the service's own, the About screen the one it shows) and gives its
// own options (the start sends it fresh, and bounds each request itself; About gives only its
// abort signal).
export function requestHealth(base: string, init?: Pick<RequestInit, 'cache' | 'signal'>): Promise<Response> {
  return fetch(`${base}/health`, init);
}

export async function fetchHealthInfo(base: string, signal?: AbortSignal): Promise<HealthInfo> {
  const response = await requestHealth(base, { signal });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return (await response.json()) as HealthInfo;
}
