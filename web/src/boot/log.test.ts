import { fakeShell } from '../test/fakeShell';
import { bootLog, macDebugLog } from './log';
import { decidePlatform, isMacDebugOn, isMacintosh } from './platform';

describe('macOS debug decision', () => {
  it.each([
    [{ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', platform: 'MacIntel' }, true],
    [{ userAgent: 'something MAC-like', platform: '' }, true],
    [{ userAgent: '', platform: 'MacIntel' }, true],
    [{ userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120', platform: 'MacIntel' }, false],
    [{ userAgent: '', platform: 'Win32' }, false],
  ])('%o gives %s', (nav, on) => {
    decidePlatform(nav);
    expect(isMacDebugOn()).toBe(on);
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X)', true],
    ['Mozilla/5.0 (macintosh)', false],
    ['Mozilla/5.0 (Windows NT 10.0)', false],
  ])('sidecar environment for %s: %s', (userAgent, mac) => {
    decidePlatform({ userAgent });
    expect(isMacintosh()).toBe(mac);
  });
});

describe('bootLog and macDebugLog', () => {
  beforeEach(() => {
    delete window.__ql_mac_debug;
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
  });
  afterEach(() => {
    decidePlatform({ userAgent: 'Windows' });
    vi.restoreAllMocks();
  });

  it('bootLog sends its line and ignores a refusal', async () => {
    const shell = fakeShell().answer('ql_debug_log', () => {
      throw 'shell busy';
    });
    await expect(bootLog('Boot: x')).resolves.toBeUndefined();
    expect(shell.calls('ql_debug_log')).toEqual([{ cmd: 'ql_debug_log', args: { line: 'Boot: x' } }]);
  });

  it('bootLog survives a page without the shell bridge', async () => {
    await expect(bootLog('Boot: x')).resolves.toBeUndefined();
  });

  it('macDebugLog does nothing off macOS', () => {
    decidePlatform({ userAgent: 'Windows NT' });
    const shell = fakeShell();
    macDebugLog('hello');
    expect(shell.log).toHaveLength(0);
    expect(window.__ql_mac_debug).toBeUndefined();
  });

  it('on macOS keeps the last 200 stamped lines and sends each one', () => {
    decidePlatform({ userAgent: 'Macintosh' });
    const shell = fakeShell();
    for (let i = 1; i <= 201; i++) macDebugLog(`line ${i}`);
    const ring = window.__ql_mac_debug!;
    expect(ring).toHaveLength(200);
    expect(ring[0]).toMatch(/^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] line 2$/);
    expect(ring[199]).toMatch(/\] line 201$/);
    expect(shell.calls('ql_debug_log')).toHaveLength(201);
  });
});
