// Finding or starting the local service. The companion program runs as a sidecar; once it has
// answered, the page keeps its handle and never checks again.
import { Command, type Child } from '@webshell/api/shell';
import { backendBaseUrl, isOk } from '../api/client';
import { requestHealth } from '../api/health';
import { errorMessage } from '../shared/errorText';
import { consoleLine } from '../shared/logRing';
import { deadlineIn, NO_ANSWER_IN_TIME, START_REQUEST_LIMIT_MS, withTimeLimit, type Deadline } from './deadline';
import { type BackendHandle } from './globals';
import { macDebugLog } from './log';
import { ADMIN_BASE_URL, isMacintosh } from './platform';

export { backendBaseUrl };
export type { BackendHandle };

export const SIDECAR = 'bin/quillorant-backend';
export const SIDECAR_HEALTH_TIMEOUT_MS = 20_000;
export const SIDECAR_HEALTH_INTERVAL_MS = 200;
export const SERVICE_WAIT_TIMEOUT_MS = 15_000;
export const SERVICE_WAIT_INTERVAL_MS = 250;
export const NOT_HEALTHY_IN_TIME = 'Backend didn’t become healthy in time.';

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// What one GET /health found on the port: a healthy service; a program that answered with
// another status or took the connection and gave no answer in time (it holds the port, so a
// sidecar started now could not listen there); or nothing at all.
type PortState = 'healthy' | 'held' | 'free';

async function checkHealth(limitMs: number): Promise<PortState> {
  macDebugLog('isHealthyDirectOnce: checking /health on 127.0.0.1');
  try {
    const response = await withTimeLimit(limitMs, (signal) =>
      requestHealth(backendBaseUrl(), { cache: 'no-store', signal }),
    );
    macDebugLog(`isHealthyDirectOnce: got status ${response.status}`);
    return isOk(response.status) ? 'healthy' : 'held';
  } catch (error) {
    const message = errorMessage(error);
    macDebugLog(`isHealthyDirectOnce: error ${message}`);
    return message === NO_ANSWER_IN_TIME ? 'held' : 'free';
  }
}

// A check gives up after `limitMs`: one that waited for ever would hold the start with it.
export async function isHealthyDirectOnce(limitMs = START_REQUEST_LIMIT_MS): Promise<boolean> {
  return (await checkHealth(limitMs)) === 'healthy';
}

// The end-to-end suite sees the health wait run out without waiting its 20 s: it sets this page
// global over DevTools once it reaches the page, which is after the wait has begun, so it is read
// on every check. It can only shorten the wait.
function healthWaitLimit(timeoutMs: number): number {
  const testLimit = window.__ql_test_health_wait_ms;
  return typeof testLimit === 'number' && testLimit > 0 ? Math.min(timeoutMs, testLimit) : timeoutMs;
}

// The time is tested before each check only: a check begun before the end runs to its own bound.
export async function waitHealthyDirect(
  timeoutMs = SIDECAR_HEALTH_TIMEOUT_MS,
  intervalMs = SIDECAR_HEALTH_INTERVAL_MS,
): Promise<boolean> {
  macDebugLog(`waitHealthyDirect: waiting up to ${timeoutMs}ms`);
  const start = Date.now();
  const running = () => Date.now() - start < healthWaitLimit(timeoutMs);
  while (running()) {
    if (await isHealthyDirectOnce(START_REQUEST_LIMIT_MS)) {
      macDebugLog('waitHealthyDirect: backend became healthy');
      return true;
    }
    if (running()) await sleep(intervalMs);
  }
  macDebugLog('waitHealthyDirect: timed out waiting for health');
  return false;
}

export async function waitForService(
  timeoutMs = SERVICE_WAIT_TIMEOUT_MS,
  intervalMs = SERVICE_WAIT_INTERVAL_MS,
): Promise<boolean> {
  const start = Date.now();
  while (Date.now() - start < timeoutMs) {
    try {
      const response = await requestHealth(backendBaseUrl(), { cache: 'no-store' });
      if (isOk(response.status)) return true;
    } catch {
      // not up yet
    }
    await sleep(intervalMs);
  }
  return false;
}

export async function spawnSidecar(args: string[]): Promise<Child> {
  macDebugLog(`spawnSidecar: starting sidecar "${SIDECAR}" with args=${JSON.stringify(args)}`);
  const command = isMacintosh()
    ? Command.sidecar(SIDECAR, args, { env: { ADMIN_BASE_URL } })
    : Command.sidecar(SIDECAR, args);
  command.stdout.on('data', (line) => {
    console.log('[backend-out]', line);
    macDebugLog(`[backend-out] ${line}`);
  });
  command.stderr.on('data', (line) => {
    console.error('[backend-err]', line);
    macDebugLog(`[backend-err] ${line}`);
  });
  command.on('error', (error) => {
    consoleLine('error', '[backend-exec-error]', error);
    macDebugLog(`[backend-exec-error] ${String(error)}`);
  });
  command.on('close', (end) => {
    consoleLine('warn', '[backend-exit]', end);
    macDebugLog(`[backend-exit] code=${end.code}`);
  });
  const child = await command.spawn();
  window.__ql_backend_child = child;
  macDebugLog(`spawnSidecar: spawn() returned pid=${child.pid}`);
  return child;
}

// The sidecar gets its 20 s from its spawn, whatever the start took before it.
export async function startBackend(): Promise<BackendHandle> {
  macDebugLog('startBackend: begin');
  const baseUrl = backendBaseUrl();
  const args: string[] = [];
  macDebugLog(`startBackend: calling spawnSidecar with args=${JSON.stringify(args)}`);
  const child = await spawnSidecar(args);
  window.__ql_pid = child.pid;
  macDebugLog(`startBackend: child pid set to ${child.pid}, waiting for health...`);
  const ok = await waitHealthyDirect(SIDECAR_HEALTH_TIMEOUT_MS, SIDECAR_HEALTH_INTERVAL_MS);
  macDebugLog(`startBackend: waitHealthyDirect returned ok=${ok}`);
  if (!ok) {
    // The started program is left running: the shell ends it at exit.
    macDebugLog('startBackend: backend did not become healthy, throwing error');
    throw new Error(NOT_HEALTHY_IN_TIME);
  }
  macDebugLog(`startBackend: success; baseUrl=${baseUrl}`);
  return { baseUrl };
}

// A program already holds the port, but is not healthy (yet): it gets what is left of the start's
// wait to become so. No sidecar is started beside it: it could not listen on the port.
async function awaitHeldPort(within: Deadline): Promise<BackendHandle> {
  macDebugLog('ensureBackend: the port is held by a service that is not healthy, waiting for it');
  if (!(await waitHealthyDirect(within.left(), SIDECAR_HEALTH_INTERVAL_MS))) throw new Error(NOT_HEALTHY_IN_TIME);
  return { baseUrl: backendBaseUrl() };
}

function startLatched(start: () => Promise<BackendHandle>): Promise<BackendHandle> {
  const started = (async () => {
    try {
      const handle = await start();
      macDebugLog('ensureBackend: startBackend() resolved, caching handle');
      window.__ql_handle = handle;
      return handle;
    } finally {
      macDebugLog('ensureBackend: clearing __ql_booting latch');
      window.__ql_booting = null;
    }
  })();
  window.__ql_booting = started;
  return started;
}

// `within` is the start's wait, which a program already on the port gets to become healthy; a
// call of its own gets a whole one.
export async function ensureBackend(within: Deadline = deadlineIn(SIDECAR_HEALTH_TIMEOUT_MS)): Promise<BackendHandle> {
  if (window.__ql_handle) {
    macDebugLog('ensureBackend: existing handle found, returning cached handle');
    return window.__ql_handle;
  }
  if (window.__ql_booting) {
    macDebugLog('ensureBackend: boot already in progress, awaiting existing promise');
    return window.__ql_booting;
  }
  macDebugLog('ensureBackend: starting new boot sequence');
  const port = await checkHealth(START_REQUEST_LIMIT_MS);
  macDebugLog(`ensureBackend: pre-check health => ${port === 'healthy'}`);
  if (port === 'healthy') {
    const handle: BackendHandle = { baseUrl: backendBaseUrl() };
    window.__ql_handle = handle;
    macDebugLog('ensureBackend: backend already healthy, returning handle');
    return handle;
  }
  // Another call may have got past the same pre-check meanwhile: join its start rather than
  // starting a second one.
  if (window.__ql_handle) return window.__ql_handle;
  if (window.__ql_booting) return window.__ql_booting;
  if (port === 'held') return startLatched(() => awaitHeldPort(within));
  return startLatched(() => {
    macDebugLog('ensureBackend: backend not healthy, calling startBackend()');
    return startBackend();
  });
}
