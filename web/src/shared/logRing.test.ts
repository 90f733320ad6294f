import { clearLogRing, consoleLine, LOG_LINE_LIMIT, recentLogLines, recordLogLine } from './logRing';

beforeEach(() => clearLogRing());
afterEach(() => vi.restoreAllMocks());

describe('feedback log ring', () => {
  it('keeps the newest 200 lines, oldest first', () => {
    for (let i = 1; i <= 205; i++) recordLogLine('log', [`line ${i}`]);
    const lines = recentLogLines(200);
    expect(lines).toHaveLength(200);
    expect(lines[0]).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z line 6$/);
    expect(lines[199]).toMatch(/ line 205$/);
    expect(recentLogLines(2).map((l) => l.slice(25))).toEqual(['line 204', 'line 205']);
    expect(recentLogLines(0)).toEqual([]);
  });

  it.each([
    ['log', ['[updates] messages:', [{ id: 1 }]], '[updates] messages: [{"id":1}]'],
    ['warn', ['[updates] notification permission denied'], '[warn] [updates] notification permission denied'],
    ['error', ['[updates] error during version check:', new Error('client/version HTTP 500')], '[error] [updates] error during version check: Error: client/version HTTP 500'],
    ['log', ['[updates] version info:', null, undefined, 3], '[updates] version info: null undefined 3'],
  ] as const)('writes a %s line as text', (level, values, text) => {
    recordLogLine(level, values);
    expect(recentLogLines(1)[0].slice(25)).toBe(text);
  });

  it('cuts a very long line and survives values that cannot be written as JSON', () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    recordLogLine('log', ['x'.repeat(5000)]);
    recordLogLine('log', ['loop', loop]);
    const [long, looped] = recentLogLines(2);
    expect(long).toHaveLength(LOG_LINE_LIMIT);
    expect(looped).toMatch(/ loop \[object Object\]$/);
  });

  it('consoleLine writes to the console at its level and keeps the line', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    consoleLine('warn', '[backend-exit]', { code: 1, signal: null });
    expect(warn).toHaveBeenCalledWith('[backend-exit]', { code: 1, signal: null });
    expect(recentLogLines(1)[0]).toMatch(/ \[warn\] \[backend-exit\] \{"code":1,"signal":null\}$/);
  });
});

describe('lines written elsewhere', () => {
  it('boot lines reach the ring as well as the shell', async () => {
    const { bootLog } = await import('../boot/log');
    await bootLog('Boot: ensureBackend resolved');
    expect(recentLogLines(1)[0]).toMatch(/Z Boot: ensureBackend resolved$/);
  });
});
