import { act, render, screen } from '@testing-library/react';
import { after, fakeService, json, refusedError, status, type FakeService } from '../test/fakeService';
import { fakeShell, type FakeShell } from '../test/fakeShell';
import { Boot } from './Boot';
import { ensureBackend } from '../boot/backend';
import { onWindowRefresh } from '../boot/refresh';
import { decidePlatform } from '../boot/platform';

// The App shell has its own tests; here it only needs to be recognisable.
vi.mock('./AppShell', () => ({ AppShell: () => <div>app shell</div> }));

const HEALTH = '/health';

function bootLines(shell: FakeShell): string[] {
  return shell.calls('ql_debug_log').map((call) => String(call.args.line));
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

// A service that answers /health only from `upAt` ms after the test's start.
function serviceUpAt(service: FakeService, upAt: number, whenDown: () => Response | never = () => {
  throw refusedError();
}) {
  const start = Date.now();
  const times: number[] = [];
  service.on('GET', HEALTH, () => {
    times.push(Date.now() - start);
    return Date.now() - start >= upAt ? json({ db_schema_version: 3 }) : whenDown();
  });
  return times;
}

beforeEach(() => {
  vi.useFakeTimers();
  delete window.__ql_handle;
  delete window.__ql_booting;
  delete window.__ql_backend_child;
  delete window.__ql_pid;
  delete window.__ql_mac_debug;
  delete window.__ql_test_health_wait_ms;
  decidePlatform({ userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' });
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('Boot with the service already running', () => {
  it.each([
    [' ann@example.com ', 'Boot: getUserMe ok, userId=ann@example.com'],
    ['', 'Boot: getUserMe ok, userId=<none>'],
  ])('logs in order, starts no sidecar and hands over once (email %j)', async (email, second) => {
    const shell = fakeShell();
    const service = fakeService().on('GET', HEALTH, json({})).on('GET', '/v2/user/me', json({ email }));
    render(<Boot />);
    await advance(0);
    expect(bootLines(shell)).toEqual([
      'Boot: effect mounted, starting backend sequence',
      second,
      'Boot: calling ensureBackend(...)',
      'Boot: ensureBackend resolved',
      'Boot: finishing up',
      'Boot: ready=true set',
    ]);
    expect(shell.spawns).toHaveLength(0);
    expect(shell.calls('app_ready')).toHaveLength(1);
    expect(service.requestsTo('GET', HEALTH)[0].cache).toBe('no-store');
    expect(screen.getByText('app shell')).toBeTruthy();
    // Windows: no debug lines beyond the boot's own, and no ring.
    expect(window.__ql_mac_debug).toBeUndefined();
  });

  it('logs a failed getUserMe and goes on', async () => {
    const shell = fakeShell();
    fakeService().on('GET', HEALTH, json({})).on('GET', '/v2/user/me', status(500));
    render(<Boot />);
    await advance(0);
    expect(bootLines(shell)[1]).toBe('Boot: getUserMe failed: GET /v2/user/me HTTP 500');
    expect(shell.calls('app_ready')).toHaveLength(1);
  });

  it('keeps the App shell and only logs when app_ready is refused', async () => {
    const shell = fakeShell().answer('app_ready', () => {
      throw 'menu could not be installed';
    });
    fakeService().on('GET', HEALTH, json({})).on('GET', '/v2/user/me', json({}));
    render(<Boot />);
    await advance(0);
    expect(bootLines(shell).at(-1)).toBe('Boot: app_ready invoke failed: menu could not be installed');
    expect(screen.getByText('app shell')).toBeTruthy();
  });
});

describe('Boot starting the sidecar', () => {
  it('starts it, polls health about every 200 ms and hands over at the first OK answer (~3 s)', async () => {
    const shell = fakeShell().onSpawn(() => 4242);
    const service = fakeService().on('GET', '/v2/user/me', 'refuse');
    const times = serviceUpAt(service, 3000);
    render(<Boot />);
    await advance(2900);
    expect(shell.calls('app_ready')).toHaveLength(0);
    await advance(400);
    expect(shell.calls('app_ready')).toHaveLength(1);

    expect(shell.spawns).toHaveLength(1);
    expect(shell.spawns[0]).toMatchObject({ program: 'bin/quillorant-backend', args: [] });
    expect(shell.spawns[0].options).toEqual({ sidecar: true });
    expect(window.__ql_pid).toBe(4242);
    expect(window.__ql_backend_child?.pid).toBe(4242);
    // The pre-check, then one check every 200 ms up to the first OK one.
    const gaps = times.slice(2).map((t, i) => t - times[i + 1]);
    expect(gaps.every((gap) => gap === 200)).toBe(true);
    expect(times.at(-1)).toBe(3000);
    expect(bootLines(shell)).toContain('Boot: getUserMe failed: Failed to fetch');
  });

  it('counts 503 as not healthy until the deadline, starts no sidecar beside that service, and never hands over', async () => {
    const shell = fakeShell();
    const service = fakeService().on('GET', '/v2/user/me', 'refuse');
    const times = serviceUpAt(service, Number.POSITIVE_INFINITY, () => status(503));
    render(<Boot />);
    await advance(19_900);
    expect(screen.getByText('app shell')).toBeTruthy();
    await advance(500);
    expect(times.length).toBeGreaterThanOrEqual(100);
    expect(times.at(-1)).toBeLessThan(20_000);
    expect(document.body.textContent).toBe('Backend failed to start: Backend didn’t become healthy in time.');
    expect(shell.calls('app_ready')).toHaveLength(0);
    expect(bootLines(shell).at(-1)).toMatch(/^Boot: ERROR Error: Backend didn’t become healthy in time\./);
    // A service answers on the port: a sidecar could not listen there.
    expect(shell.spawns).toHaveLength(0);
    const count = times.length;
    await advance(5000);
    expect(times.length).toBe(count);
  });

  // Counted from the spawn, not from the start: the pre-check's wait for a hung port comes first.
  it('gives the sidecar 20 s from its spawn, and a check begun before the end runs to its own bound', async () => {
    const shell = fakeShell();
    const start = Date.now();
    const service = fakeService().on('GET', '/v2/user/me', 'hang');
    let spawnedAt = -1;
    shell.onSpawn(() => {
      spawnedAt = Date.now() - start;
      return 7;
    });
    // Up 19.8 s after the spawn, and slow: its first answer comes 1.5 s after the request.
    service.on('GET', HEALTH, (request) => {
      if (spawnedAt < 0 || Date.now() - start - spawnedAt < 19_800) throw refusedError();
      return after(1500, json({}))(request);
    });
    render(<Boot />);
    await advance(4000);
    expect(spawnedAt).toBe(4000);
    await advance(19_800);
    expect(shell.calls('app_ready')).toHaveLength(0);
    expect(document.body.textContent).toBe('app shell');
    await advance(1800);
    expect(shell.calls('app_ready')).toHaveLength(1);
    expect(shell.spawns).toHaveLength(1);
  });

  it('shows the plug-in’s text when the sidecar cannot be started', async () => {
    const shell = fakeShell().onSpawn(() => {
      throw 'program not found: bin/quillorant-backend';
    });
    fakeService().on('GET', HEALTH, 'refuse').on('GET', '/v2/user/me', 'refuse');
    render(<Boot />);
    await advance(0);
    expect(document.body.textContent).toBe('Backend failed to start: program not found: bin/quillorant-backend');
    expect(bootLines(shell).at(-1)).toBe('Boot: ERROR program not found: bin/quillorant-backend');
    expect(shell.calls('app_ready')).toHaveLength(0);
  });

  it('writes the sidecar’s output, errors and end to the console with their prefixes', async () => {
    const shell = fakeShell();
    const service = fakeService();
    serviceUpAt(service, 200);
    const handle = ensureBackend();
    await vi.advanceTimersByTimeAsync(0);
    const [spawn] = shell.spawns;
    spawn.stdout('listening on 8001');
    spawn.stderr('warning: x');
    spawn.error('pipe broke');
    spawn.terminated(3);
    expect(console.log).toHaveBeenCalledWith('[backend-out]', 'listening on 8001');
    expect(console.error).toHaveBeenCalledWith('[backend-err]', 'warning: x');
    expect(console.error).toHaveBeenCalledWith('[backend-exec-error]', 'pipe broke');
    expect(console.warn).toHaveBeenCalledWith('[backend-exit]', { code: 3, signal: null });
    await vi.advanceTimersByTimeAsync(400);
    await expect(handle).resolves.toEqual({ baseUrl: 'http://127.0.0.1:8001' });
  });

  it('gives the sidecar ADMIN_BASE_URL on macOS and logs the steps to the ring', async () => {
    decidePlatform({ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)' });
    const shell = fakeShell().onSpawn(() => 77);
    serviceUpAt(fakeService(), 200);
    const handle = ensureBackend();
    await vi.advanceTimersByTimeAsync(400);
    await handle;
    expect(shell.spawns[0].options).toMatchObject({ sidecar: true, env: { ADMIN_BASE_URL: expect.any(String) } });
    const ring = (window.__ql_mac_debug ?? []).map((line) => line.replace(/^\[[^\]]+\] /, ''));
    expect(ring).toEqual([
      'ensureBackend: starting new boot sequence',
      'isHealthyDirectOnce: checking /health on 127.0.0.1',
      'isHealthyDirectOnce: error Failed to fetch',
      'ensureBackend: pre-check health => false',
      'ensureBackend: backend not healthy, calling startBackend()',
      'startBackend: begin',
      'startBackend: calling spawnSidecar with args=[]',
      'spawnSidecar: starting sidecar "bin/quillorant-backend" with args=[]',
      'spawnSidecar: spawn() returned pid=77',
      'startBackend: child pid set to 77, waiting for health...',
      'waitHealthyDirect: waiting up to 20000ms',
      'isHealthyDirectOnce: checking /health on 127.0.0.1',
      'isHealthyDirectOnce: error Failed to fetch',
      'isHealthyDirectOnce: checking /health on 127.0.0.1',
      'isHealthyDirectOnce: got status 200',
      'waitHealthyDirect: backend became healthy',
      'startBackend: waitHealthyDirect returned ok=true',
      'startBackend: success; baseUrl=http://127.0.0.1:8001',
      'ensureBackend: startBackend() resolved, caching handle',
      'ensureBackend: clearing __ql_booting latch',
    ]);
    expect(shell.calls('ql_debug_log')).toHaveLength(ring.length);
  });
});

// Something on the port takes the connections and never answers (a hung service, another
// program): each request of the start gives up within its own bound, and the failure shows
// within 25 s.
describe('Boot in front of a port that never answers', () => {
  const FAILED = 'Backend failed to start: Backend didn’t become healthy in time.';

  it.each([
    // The port holds every request: it is a program's, so no sidecar is started beside it.
    ['getUserMe and every health check hang', 'hang', 'hang', 'no answer in time', 0],
    ['getUserMe is refused, the health checks hang', 'refuse', 'hang', 'Failed to fetch', 0],
    // Nothing is on the port by the pre-check: the sidecar has its 20 s from its spawn.
    ['getUserMe hangs, the health checks are refused', 'hang', 'refuse', 'no answer in time', 1],
  ] as const)('%s: the failure shows within 25 s, in main and on the splash', async (_title, me, health, meFailure, sidecars) => {
    const shell = fakeShell();
    fakeService().on('GET', '/v2/user/me', me).on('GET', HEALTH, health);
    const start = Date.now();
    render(<Boot />);
    await advance(19_900);
    expect(screen.getByText('app shell')).toBeTruthy();
    while (document.body.textContent !== FAILED && Date.now() - start < 30_000) await advance(100);
    expect(Date.now() - start).toBeLessThanOrEqual(25_000);
    expect(document.body.textContent).toBe(FAILED);
    expect(shell.calls('app_ready')).toHaveLength(0);
    expect(shell.spawns).toHaveLength(sidecars);
    expect(shell.calls('plugin:event|emit').map((c) => c.args)).toEqual([{ event: 'splash://phase', payload: FAILED }]);
    // A splash that starts listening only now is sent the line again.
    shell.emit('splash://listening', null);
    await advance(0);
    expect(shell.calls('plugin:event|emit')).toHaveLength(2);
    expect(bootLines(shell)[1]).toBe(`Boot: getUserMe failed: ${meFailure}`);
  });
});

// A service that answers, late: the start waits for it and starts no sidecar beside it.
describe('Boot with a slow service', () => {
  it.each([
    ['every request answered after 3 s', after(3000, json({ email: 'ann@example.com' })), after(3000, json({})), 6000, 'Boot: getUserMe ok, userId=ann@example.com'],
    ['getUserMe answered only after 21 s', after(21_000, json({ email: 'ann@example.com' })), json({}), 4000, 'Boot: getUserMe failed: no answer in time'],
  ])('%s: hands over', async (_title, me, health, readyAt, second) => {
    const shell = fakeShell();
    fakeService().on('GET', '/v2/user/me', me).on('GET', HEALTH, health);
    render(<Boot />);
    await advance(readyAt - 100);
    expect(shell.calls('app_ready')).toHaveLength(0);
    await advance(200);
    expect(shell.calls('app_ready')).toHaveLength(1);
    expect(shell.spawns).toHaveLength(0);
    expect(bootLines(shell)[1]).toBe(second);
    expect(screen.getByText('app shell')).toBeTruthy();
  });
});

describe('ensureBackend latch', () => {
  it('starts one sidecar for calls made together and while a start runs; later calls send nothing', async () => {
    const shell = fakeShell();
    const service = fakeService();
    serviceUpAt(service, 1000);
    const first = ensureBackend();
    const second = ensureBackend();
    await vi.advanceTimersByTimeAsync(0);
    expect(window.__ql_booting).toBeTruthy();
    const third = ensureBackend();
    await vi.advanceTimersByTimeAsync(1200);
    const handles = await Promise.all([first, second, third]);
    expect(shell.spawns).toHaveLength(1);
    expect(handles[0]).toEqual({ baseUrl: 'http://127.0.0.1:8001' });
    expect(handles[1]).toBe(handles[0]);
    expect(handles[2]).toBe(handles[0]);
    expect(window.__ql_booting).toBeNull();

    const sent = service.requests.length;
    await expect(ensureBackend()).resolves.toBe(handles[0]);
    expect(service.requests.length).toBe(sent);
  });

  // The end-to-end suite's setting arrives once the wait has begun; it may shorten the wait only.
  it.each([
    [3000, 3000],
    [60_000, 20_000],
    [0, 20_000],
    [-5, 20_000],
    ['3000', 20_000],
  ])('with the test setting %j set a second into the wait, it ends after %i ms', async (setting, endsAt) => {
    fakeShell();
    fakeService().on('GET', HEALTH, 'refuse');
    const start = Date.now();
    let endedAt = -1;
    const started = ensureBackend().catch((error: unknown) => {
      endedAt = Date.now() - start;
      throw error;
    });
    started.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(1000);
    (window as { __ql_test_health_wait_ms?: unknown }).__ql_test_health_wait_ms = setting;
    await vi.advanceTimersByTimeAsync(endsAt - 1000 - 300);
    expect(endedAt).toBe(-1);
    await vi.advanceTimersByTimeAsync(600);
    await expect(started).rejects.toThrow('Backend didn’t become healthy in time.');
    expect(endedAt).toBeGreaterThanOrEqual(endsAt - 300);
  });

  it('after a failed start keeps neither handle nor latch, so the next call starts again', async () => {
    const shell = fakeShell();
    fakeService().on('GET', HEALTH, 'refuse');
    const failing = ensureBackend();
    const joined = ensureBackend();
    failing.catch(() => undefined);
    joined.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(20_500);
    await expect(failing).rejects.toThrow('Backend didn’t become healthy in time.');
    await expect(joined).rejects.toThrow('Backend didn’t become healthy in time.');
    expect(window.__ql_handle).toBeUndefined();
    expect(window.__ql_booting).toBeNull();
    const again = ensureBackend();
    again.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.spawns).toHaveLength(2);
  });
});

describe('window focus', () => {
  it('runs the refresh registry while Boot is on the page', async () => {
    fakeShell();
    fakeService().on('GET', HEALTH, json({})).on('GET', '/v2/user/me', json({}));
    const callback = vi.fn();
    const remove = onWindowRefresh(callback);
    const view = render(<Boot />);
    await advance(0);
    window.dispatchEvent(new Event('focus'));
    window.dispatchEvent(new Event('focus'));
    expect(callback).toHaveBeenCalledTimes(2);
    view.unmount();
    window.dispatchEvent(new Event('focus'));
    expect(callback).toHaveBeenCalledTimes(2);
    remove();
  });
});
