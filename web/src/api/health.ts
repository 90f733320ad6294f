import type { HealthInfo } from './types';

// Not through apiFetch: the caller names the base and may abort.
export async function fetchHealthInfo(base: string, signal?: AbortSignal): Promise<HealthInfo> {
  const response = await fetch(`${base}/health`, { signal });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return (await response.json()) as HealthInfo;
}
