// The boot sequence: make sure the local service runs, then hand over to the native shell,
// which shows the main window and closes the splash.
import { invoke } from '@webshell/api/core';
import { getUserMe } from '../api/user';
import { errorMessage } from '../shared/errorText';
import { ensureBackend, SIDECAR_HEALTH_TIMEOUT_MS } from './backend';
import { deadlineIn, START_REQUEST_LIMIT_MS, withTimeLimit } from './deadline';
import { bootLog } from './log';

export interface BootHooks {
  isUnmounted: () => boolean;
  fail: (message: string) => void;
}

export async function runBootSequence({ isUnmounted, fail }: BootHooks): Promise<void> {
  // A program that holds the port unhealthy gets the start's 20 s to become healthy; a sidecar
  // started here gets 20 s of its own from its spawn.
  const wait = deadlineIn(SIDECAR_HEALTH_TIMEOUT_MS);
  await bootLog('Boot: effect mounted, starting backend sequence');
  try {
    const me = await withTimeLimit(START_REQUEST_LIMIT_MS, (signal) => getUserMe({ signal }));
    const email = String(me?.email ?? '').trim();
    await bootLog(`Boot: getUserMe ok, userId=${email || '<none>'}`);
  } catch (error) {
    // On a cold start the service is not up yet: expected.
    await bootLog(`Boot: getUserMe failed: ${errorMessage(error)}`);
  }
  try {
    await bootLog('Boot: calling ensureBackend(...)');
    await ensureBackend(wait);
    await bootLog('Boot: ensureBackend resolved');
    await bootLog('Boot: finishing up');
    if (isUnmounted()) return;
    await bootLog('Boot: ready=true set');
    try {
      await invoke('app_ready');
    } catch (error) {
      await bootLog(`Boot: app_ready invoke failed: ${errorMessage(error)}`);
    }
  } catch (error) {
    const detail = error instanceof Error && error.stack ? error.stack : errorMessage(error);
    await bootLog(`Boot: ERROR ${detail}`);
    if (!isUnmounted()) fail(errorMessage(error));
  }
}
