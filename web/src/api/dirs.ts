// Watched folders.
import { apiFetch, isOk, postJson } from './client';
import type { WatchedFolder } from './types';

export async function listWatchedFolders(): Promise<WatchedFolder[]> {
  const response = await apiFetch('/dirs', { cache: 'no-store' });
  if (!isOk(response.status)) throw new Error(`GET /dirs failed: ${response.status}`);
  return (await response.json()) as WatchedFolder[];
}

// Whatever the service answered, parsed; the caller judges it.
export async function listWatchedFoldersUnchecked(): Promise<unknown> {
  const response = await apiFetch('/dirs');
  return response.json();
}

export async function addWatchedFolder(folder: WatchedFolder): Promise<unknown> {
  const response = await postJson('/dirs', folder);
  if (!isOk(response.status)) throw new Error(`POST /dirs failed: ${response.status}`);
  return response.json();
}

export async function removeWatchedFolder(path: string): Promise<unknown> {
  const response = await apiFetch(`/dirs?path=${encodeURIComponent(path)}`, { method: 'DELETE' });
  return response.json();
}
