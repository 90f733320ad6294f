import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { fakeService, json, status, type FakeService } from '../../test/fakeService';
import { fakeShell, type FakeShell } from '../../test/fakeShell';
import { MAKER_NAME, PRODUCT_HOME_URL } from '../../shared/product';
import { AboutScreen } from './AboutScreen';
import { dropFocusOnDisable } from '../../test/dropFocusOnDisable';
import { aboutServiceBase, downloadAddress, updateVerdict } from './aboutRules';

const VERSION = '/v2/public/client/version';
const NOTE =
  'After downloading, please quit Quillorant fully before running the installer.Windows may show a SmartScreen warning. Click More info → Run anyway.  Do NOT uninstall old version.';

let service: FakeService;
let shell: FakeShell;

function cell(label: string): HTMLElement {
  const header = screen.getByRole('rowheader', { name: label });
  return header.parentElement!.querySelector('td')!;
}

async function mount() {
  const view = render(<AboutScreen />);
  await waitFor(() => expect(shell.calls('plugin:app|version').length).toBeGreaterThan(0));
  await act(async () => undefined);
  return view;
}

async function check() {
  fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
  await waitFor(() => expect(screen.getByRole('button', { name: 'Check for updates' })).toBeTruthy());
}

beforeEach(() => {
  service = fakeService().on('GET', '/health', json({ db_schema_version: 12 }));
  shell = fakeShell().answer('plugin:app|version', () => '1.0.0');
});

afterEach(() => {
  delete window.__QL_BACKEND_URL;
  vi.restoreAllMocks();
});

describe('about rules', () => {
  it.each([
    [undefined, 'http://127.0.0.1:8001'],
    ['', 'http://127.0.0.1:8001'],
    [42, 'http://127.0.0.1:8001'],
    ['http://localhost:9000///', 'http://localhost:9000'],
    ['http://localhost:9000', 'http://localhost:9000'],
  ])('service base for %j is %s', (override, base) => {
    expect(aboutServiceBase(override)).toBe(base);
  });

  it.each([
    [null, '1.0.0', null],
    [{ latest: '1.0.0' }, '1.0.0', false],
    [{ latest: ' 1.0.0 ' }, '1.0.0', false],
    [{ latest: '0.9.0' }, '1.0.0', true],
    [{ latest: '1.0.1' }, ' 1.0.0 ', true],
    [{}, '1.0.0', null],
    [{ latest: '2.0.0' }, '', null],
  ])('verdict of %j for %j is %s', (info, version, verdict) => {
    expect(updateVerdict(info, version)).toBe(verdict);
  });

  it.each([
    ['https://dl.example.com/q.exe', 'https://dl.example.com/q.exe'],
    ['http://dl.example.com/q.exe', 'http://dl.example.com/q.exe'],
    ['javascript:alert(1)', null],
    ['file:///C:/Windows/System32/cmd.exe', null],
    ['ms-settings:', null],
    ['', null],
    [null, null],
  ])('download address %j is used as %j', (download_url, used) => {
    expect(downloadAddress({ download_url })).toBe(used);
  });
});

describe('AboutScreen', () => {
  it('shows version, schema version, the home link and the copyright line', async () => {
    await mount();
    expect(screen.getByRole('heading', { name: 'About Quillorant' })).toBeTruthy();
    await waitFor(() => expect(cell('App Version').textContent).toBe('1.0.0'));
    await waitFor(() => expect(cell('DB Schema Version').textContent).toBe('12'));
    const link = screen.getByRole('link', { name: PRODUCT_HOME_URL });
    expect(link.getAttribute('href')).toBe(PRODUCT_HOME_URL);
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toBe('noreferrer');
    expect(cell('Copyright').textContent).toBe(`© ${new Date().getFullYear()} ${MAKER_NAME}`);
    expect(service.requestsTo('GET', VERSION)).toHaveLength(0);
    const [health] = service.requestsTo('GET', '/health');
    expect(health.url).toBe('http://127.0.0.1:8001/health');
    expect(health.signal).toBeInstanceOf(AbortSignal);
  });

  it.each([
    ['a text', json({ db_schema_version: '12' })],
    ['a failure', status(500)],
    ['no field', json({})],
  ])('shows "—" for a schema version given as %s', async (_name, reply) => {
    service.on('GET', '/health', reply);
    await mount();
    await waitFor(() => expect(service.requestsTo('GET', '/health')).toHaveLength(1));
    await act(async () => undefined);
    expect(cell('DB Schema Version').textContent).toBe('—');
  });

  it('drops a health reply that comes after 1,500 ms, having aborted the request', async () => {
    // The screen's clock is a fake one: the time limit passes without waiting for it.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let answer!: (reply: Response) => void;
    service.on('GET', '/health', () => new Promise<Response>((resolve) => (answer = resolve)));
    render(<AboutScreen />);
    await act(async () => undefined);
    const request = service.requestsTo('GET', '/health')[0];
    await act(async () => vi.advanceTimersByTime(1499));
    expect(request.signal?.aborted).toBe(false);
    await act(async () => vi.advanceTimersByTime(1));
    expect(request.signal?.aborted).toBe(true);
    await act(async () => answer(json({ db_schema_version: 12 })));
    expect(cell('DB Schema Version').textContent).toBe('—');
  });

  it('aborts the health request when the screen is left', async () => {
    service.on('GET', '/health', 'hang');
    const { unmount } = await mount();
    unmount();
    expect(service.requestsTo('GET', '/health')[0].signal?.aborted).toBe(true);
  });

  it('shows "—" for a version that cannot be read', async () => {
    shell.answer('plugin:app|version', () => {
      throw 'not allowed';
    });
    await mount();
    expect(cell('App Version').textContent).toBe('—');
  });

  it.each([
    ['the same version', { latest: '1.0.0', download_url: 'https://dl/q.exe' }, "Check for updatesYou're up to date.", false],
    ['an older version with a download address', { latest: '0.9.0', download_url: 'https://dl/q.exe' }, 'Check for updatesLatest: 0.9.0 (optional)Download latest', true],
    ['the same version with blanks around it', { latest: ' 1.0.0 ' }, "Check for updatesYou're up to date.", false],
    ['a mandatory update', { latest: '1.1.0', mandatory: true }, 'Check for updatesLatest: 1.1.0 (required)', false],
    ['mandatory as 0', { latest: '1.1.0', mandatory: 0 }, 'Check for updatesLatest: 1.1.0 (optional)', false],
    ['has_update with equal versions', { latest: '1.0.0', has_update: true, download_url: 'https://dl/q.exe' }, `Check for updatesYou're up to date.${NOTE}`, false],
    ['has_update and a newer version', { latest: '1.1.0', has_update: true, download_url: 'https://dl/q.exe' }, `Check for updatesLatest: 1.1.0 (optional)Download latest${NOTE}`, true],
    ['a download address that is not a web address', { latest: '1.1.0', has_update: true, download_url: 'javascript:alert(1)' }, 'Check for updatesLatest: 1.1.0 (optional)', false],
  ])('a check that finds %s', async (_name, reply, text, downloadButton) => {
    service.on('GET', VERSION, json(reply));
    await mount();
    await check();
    expect(cell('Updates').textContent).toBe(text);
    expect(screen.queryByRole('button', { name: 'Download latest' }) !== null).toBe(downloadButton);
    expect(service.requestsTo('GET', VERSION)[0].query).toBe('?platform=macos&channel=stable&current=1.0.0');
  });

  it('says when it checked after a JSON null reply', async () => {
    service.on('GET', VERSION, json(null));
    await mount();
    await check();
    const text = cell('Updates').textContent ?? '';
    expect(text).toMatch(/^Check for updatesChecked \S/);
    expect(text).not.toContain('Latest');
    expect(text).not.toContain('up to date');
  });

  it('a failing check after a good one leaves only the red error text; the button is enabled again', async () => {
    service.once('GET', VERSION, json({ latest: '1.1.0', download_url: 'https://dl/q.exe', has_update: true }));
    service.on('GET', VERSION, status(502));
    await mount();
    await check();
    expect(cell('Updates').textContent).toContain('Latest: 1.1.0');
    await check();
    expect(cell('Updates').textContent).toBe('Check for updatesclient/version HTTP 502');
    expect(screen.getByText('client/version HTTP 502').style.color).toBe('rgb(185, 28, 28)');
  });

  it.each([
    ['an answer', () => json({ latest: '1.0.0' }), "You're up to date."],
    ['a failure', () => status(500), /HTTP 500/],
  ])('reads "Checking…" and is disabled while a check runs; after %s the button has the focus again', async (_title, reply, shown) => {
    onTestFinished(dropFocusOnDisable());
    let release!: (response: Response) => void;
    service.on('GET', VERSION, () => new Promise<Response>((resolve) => (release = resolve)));
    await mount();
    const button = screen.getByRole('button', { name: 'Check for updates' });
    button.focus();
    fireEvent.click(button);
    const busy = (await screen.findByRole('button', { name: 'Checking…' })) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    expect(document.activeElement).toBe(document.body);
    await act(async () => release(reply()));
    expect(await screen.findByText(shown)).toBeTruthy();
    expect(document.activeElement).toBe(button);
  });

  it('asks for the version again when it had none, and uses the new answer', async () => {
    let calls = 0;
    shell.answer('plugin:app|version', () => {
      calls += 1;
      if (calls === 1) throw 'busy';
      return '1.0.0';
    });
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Windows NT 10.0)');
    service.on('GET', VERSION, json({ latest: '1.0.0' }));
    await mount();
    expect(cell('App Version').textContent).toBe('—');
    await check();
    expect(service.requestsTo('GET', VERSION)[0].query).toBe('?platform=windows&channel=stable&current=1.0.0');
    expect(cell('App Version').textContent).toBe('1.0.0');
  });

  it('with no version at all sends an empty current and says up to date whatever the reply names', async () => {
    shell.answer('plugin:app|version', () => {
      throw 'not allowed';
    });
    service.on('GET', VERSION, json({ latest: '2.0.0', download_url: 'https://dl/q.exe' }));
    await mount();
    await check();
    expect(service.requestsTo('GET', VERSION)[0].query).toBe('?platform=macos&channel=stable&current=');
    expect(cell('Updates').textContent).toBe("Check for updatesYou're up to date.");
  });

  it('"Download latest" opens the address through the shell, or in a new window when refused', async () => {
    service.on('GET', VERSION, json({ latest: '1.1.0', download_url: 'https://dl.example.com/q.exe' }));
    const windowOpen = vi.spyOn(window, 'open').mockImplementation(() => null);
    await mount();
    await check();
    fireEvent.click(screen.getByRole('button', { name: 'Download latest' }));
    await waitFor(() => expect(shell.calls('plugin:shell|open')).toEqual([{ cmd: 'plugin:shell|open', args: { url: 'https://dl.example.com/q.exe' } }]));
    expect(windowOpen).not.toHaveBeenCalled();

    shell.answer('plugin:shell|open', () => {
      throw 'plugin:shell|open not allowed';
    });
    fireEvent.click(screen.getByRole('button', { name: 'Download latest' }));
    await waitFor(() => expect(windowOpen).toHaveBeenCalledWith('https://dl.example.com/q.exe', '_blank', 'noopener'));
  });
});
