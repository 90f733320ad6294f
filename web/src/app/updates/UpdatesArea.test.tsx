import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { fakeService, json } from '../../test/fakeService';
import { fakeShell } from '../../test/fakeShell';
import { loadAppVersion } from '../../shared/appVersion';
import { DISMISSED_MESSAGES_KEY, DISMISSED_VERSION_KEY } from './dismissals';
import { noticeBackground, UpdatesArea } from './UpdatesArea';
import { installFakeNotifications } from '../../test/fakeNotifications';

function serve(version: unknown, messages: unknown[] = []) {
  fakeService().on('GET', '/v2/public/client/version', json(version)).on('GET', '/v2/public/messages', json({ messages }));
}

async function mount(onViewUpdate = vi.fn()) {
  const view = render(<UpdatesArea onViewUpdate={onViewUpdate} loadVersion={loadAppVersion} />);
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  return { ...view, onViewUpdate };
}

const banner = () => screen.queryByRole('region', { name: 'Update' });
const notice = () => screen.queryByRole('region', { name: 'System notice' });

beforeEach(() => {
  localStorage.clear();
  fakeShell().answer('plugin:app|version', () => '1.0.0');
  installFakeNotifications('granted');
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => vi.restoreAllMocks());

describe('update banner', () => {
  it('an optional update: dark blue, notes after an en dash, "View update" keeps it, "Dismiss" stores the version', async () => {
    serve({ latest: '1.1.0', notes: 'Faster uploads' });
    const { onViewUpdate } = await mount();
    const row = await screen.findByRole('region', { name: 'Update' });
    expect(row.style.background).toBe('rgb(18, 59, 90)');
    expect(row.textContent).toContain('Update available:Version 1.1.0– Faster uploads');
    fireEvent.click(within(row).getByRole('button', { name: 'View update' }));
    expect(onViewUpdate).toHaveBeenCalledTimes(1);
    expect(banner()).not.toBeNull();
    fireEvent.click(within(row).getByRole('button', { name: 'Dismiss' }));
    expect(banner()).toBeNull();
    expect(localStorage.getItem(DISMISSED_VERSION_KEY)).toBe('1.1.0');
  });

  it('a mandatory update: dark red, "Remind me later" hides it without storing anything', async () => {
    serve({ latest: '2.0.0', mandatory: true, notes: '' });
    await mount();
    const row = await screen.findByRole('region', { name: 'Update' });
    expect(row.style.background).toBe('rgb(122, 18, 32)');
    expect(within(row).getByText('Important update required:').tagName).toBe('STRONG');
    expect(row.textContent).not.toContain('–');
    fireEvent.click(within(row).getByRole('button', { name: 'Remind me later' }));
    expect(banner()).toBeNull();
    expect(localStorage.getItem(DISMISSED_VERSION_KEY)).toBeNull();
  });

  it('stops polling when the shell goes away', async () => {
    serve({ latest: '1.0.0' });
    const { unmount } = await mount();
    await vi.waitFor(() => expect(console.log).toHaveBeenCalledWith('[updates] interval set to 30min'));
    unmount();
    expect(console.log).toHaveBeenCalledWith('[updates] cleanup: marking dead and clearing timer');
  });
});

describe('notice card', () => {
  it.each([
    ['critical', '#7a1220'],
    ['warning', '#5b4a17'],
    ['Critical', '#374151'],
    ['info', '#374151'],
    [undefined, '#374151'],
  ])('severity %j gives %s', (severity, colour) => {
    expect(noticeBackground(severity)).toBe(colour);
  });

  it('shows title, body and a "More…" link opening without a referrer; "Dismiss" stores the id', async () => {
    serve({ latest: '1.0.0' }, [{ id: 3, title: 'Planned downtime', body: 'Sunday 02:00', link_url: 'https://status.example.com/3', severity: 'Critical' }]);
    await mount();
    const card = await screen.findByRole('region', { name: 'System notice' });
    expect(card.style.background).toBe('rgb(55, 65, 81)');
    expect(card.textContent).toContain('Planned downtime');
    expect(card.textContent).toContain('Sunday 02:00');
    const link = within(card).getByRole('link', { name: 'More…' });
    expect(link.getAttribute('href')).toBe('https://status.example.com/3');
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toBe('noreferrer');
    fireEvent.click(within(card).getByRole('button', { name: 'Dismiss' }));
    expect(notice()).toBeNull();
    expect(localStorage.getItem(DISMISSED_MESSAGES_KEY)).toBe('[3]');
  });

  it.each([
    ['javascript:alert(1)'],
    ['file:///C:/Windows/System32/calc.exe'],
    ['data:text/html,<script>alert(1)</script>'],
    ['/relative/path'],
    [''],
  ])('offers no link for %j', async (link_url) => {
    serve({ latest: '1.0.0' }, [{ id: 1, title: '', body: 'b', link_url }]);
    await mount();
    const card = await screen.findByRole('region', { name: 'System notice' });
    expect(card.textContent).toContain('System notice');
    expect(within(card).queryByRole('link')).toBeNull();
  });

  it('sits below the banner', async () => {
    serve({ latest: '1.1.0' }, [{ id: 1, title: 'N' }]);
    const { container } = await mount();
    await screen.findByRole('region', { name: 'System notice' });
    const regions = Array.from(container.querySelectorAll('[role="region"]')).map((r) => r.getAttribute('aria-label'));
    expect(regions).toEqual(['Update', 'System notice']);
  });
});
