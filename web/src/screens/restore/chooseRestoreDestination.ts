import { invoke } from '@webshell/api/core';
import { open } from '@webshell/api/dialog';
import { listWatchedFoldersUnchecked } from '../../api/dirs';
import { isSameOrInside } from '../../restoreRun/paths';

export const OVERLAP_ALERT =
  'You can’t restore into a folder that is being backed up.\n\nChoose a different folder that is NOT one of your watched folders.';
export const ALLOW_FAILED_ALERT = 'Could not allow selected folder for restore. Check app permissions.';

function overlapsWatched(picked: string, reply: unknown): boolean {
  if (!Array.isArray(reply)) return false;
  for (const entry of reply) {
    const path = entry !== null && typeof entry === 'object' ? (entry as { path?: unknown }).path : undefined;
    if (typeof path !== 'string' || path === '') continue;
    if (isSameOrInside(path, picked) || isSameOrInside(picked, path)) return true;
  }
  return false;
}

// Asks for a restore folder, refuses one that overlaps a watched folder (restored files would be
// backed up again), and opens it to the file-system plug-in. Gives the folder exactly as the
// picker gave it, or null when nothing was taken.
export async function chooseRestoreDestination(): Promise<string | null> {
  let picked: unknown;
  try {
    picked = await open({ directory: true, multiple: false });
  } catch {
    return null;
  }
  if (typeof picked !== 'string' || picked === '') return null;
  try {
    const watched = await listWatchedFoldersUnchecked();
    if (overlapsWatched(picked, watched)) {
      window.alert(OVERLAP_ALERT);
      return null;
    }
    await invoke('allow_restore_base', { dir: picked });
  } catch {
    window.alert(ALLOW_FAILED_ALERT);
    return null;
  }
  return picked;
}
