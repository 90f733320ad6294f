import { act, fireEvent, render, screen } from '@testing-library/react';
import { runWindowRefresh } from '../../boot/refresh';
import { fakeService, json, status, text, type FakeService } from '../../test/fakeService';
import { fakeShell } from '../../test/fakeShell';
import { AccountScreen } from './AccountScreen';
import { comparePasswords } from './passwordRules';

const ME = '/v2/user/me';
const SET = '/v2/public/users/set_password';

let service: FakeService;

beforeEach(() => {
  // The service has answered before: ensureBackend finds the stored handle.
  window.__ql_handle = { baseUrl: 'http://127.0.0.1:8001' };
  delete window.__ql_booting;
  fakeShell();
  service = fakeService();
});

afterEach(() => {
  delete window.__ql_handle;
});

async function mount(profile: unknown = { name: 'Ann Lee', email: 'ann@example.com' }) {
  service.on('GET', ME, json(profile));
  const view = render(<AccountScreen />);
  await act(async () => undefined);
  return view;
}

const value = (label: string) => screen.getByText(label).parentElement!.textContent!.slice(label.length);
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const saveButton = () => screen.getByRole('button', { name: /Save password|Saving…/ }) as HTMLButtonElement;

function typePasswords(first: string, second: string) {
  fireEvent.change(field('New password'), { target: { value: first } });
  fireEvent.change(field('Re-enter'), { target: { value: second } });
}

describe('password fields', () => {
  it.each([
    ['secret', 'secret', true, true],
    ['secret', 'secret ', true, false],
    ['   ', '   ', false, false],
    ['secret', '', false, false],
  ])('%j and %j: filled %s, matching %s', (first, second, bothFilled, matching) => {
    expect(comparePasswords(first, second)).toEqual({ bothFilled, matching });
  });

  it.each([
    ['secret', 'secret ', true, true],
    ['  ', '  ', false, true],
    ['secret', 'secret', false, false],
  ])('%j and %j: mismatch line %s, Save disabled %s', async (first, second, mismatch, disabled) => {
    await mount();
    typePasswords(first, second);
    expect(screen.queryByText('Passwords do not match.') !== null).toBe(mismatch);
    expect(saveButton().disabled).toBe(disabled);
    expect(saveButton().style.opacity).toBe(disabled ? '0.5' : '');
  });
});

describe('profile', () => {
  it('shows name and e-mail trimmed, "—" for what is missing', async () => {
    await mount({ email: ' ann@example.com ' });
    expect(value('Name')).toBe('—');
    expect(value('Email')).toBe('ann@example.com');
  });

  it('loads once at start and once per window focus, only while shown', async () => {
    const view = await mount();
    expect(value('Name')).toBe('Ann Lee');
    await act(async () => runWindowRefresh());
    await act(async () => runWindowRefresh());
    expect(service.requestsTo('GET', ME)).toHaveLength(3);
    expect(service.requestsTo('GET', ME).every((r) => r.cache === 'no-store')).toBe(true);
    view.unmount();
    runWindowRefresh();
    expect(service.requestsTo('GET', ME)).toHaveLength(3);
  });

  it('shows "—" in both rows when a reload fails', async () => {
    await mount();
    service.on('GET', ME, status(500));
    await act(async () => runWindowRefresh());
    expect(value('Name')).toBe('—');
    expect(value('Email')).toBe('—');
  });

  it('uses only the newest of overlapping loads', async () => {
    let first!: (r: Response) => void;
    service.once('GET', ME, () => new Promise<Response>((r) => (first = r)));
    service.on('GET', ME, json({ name: 'Newer', email: 'n@example.com' }));
    render(<AccountScreen />);
    await act(async () => undefined);
    await act(async () => runWindowRefresh());
    expect(value('Name')).toBe('Newer');
    await act(async () => first(json({ name: 'Older', email: 'o@example.com' })));
    expect(value('Name')).toBe('Newer');
  });

  it('keeps what it showed when the service cannot be had', async () => {
    delete window.__ql_handle;
    fakeShell().onSpawn(() => {
      throw 'program not found';
    });
    service.on('GET', '/health', 'refuse');
    render(<AccountScreen />);
    await act(async () => undefined);
    expect(value('Name')).toBe('—');
    expect(service.requestsTo('GET', ME)).toHaveLength(0);
  });
});

describe('changing the password', () => {
  it('sends the profile e-mail and the new password as typed; "Password updated." empties the fields', async () => {
    service.on('POST', SET, json({ ok: true }));
    await mount({ email: 'Ann@Example.com' });
    typePasswords(' new pass ', ' new pass ');
    await act(async () => fireEvent.click(saveButton()));
    expect(JSON.parse(service.requestsTo('POST', SET)[0].body!)).toEqual({ email: 'ann@example.com', password: ' new pass ' });
    expect(screen.getByText('Password updated.')).toBeTruthy();
    expect(field('New password').value).toBe('');
    expect(field('Re-enter').value).toBe('');
  });

  it('shows the refusal and keeps the fields', async () => {
    const body = 'x'.repeat(300);
    service.on('POST', SET, text(body, 400));
    await mount();
    typePasswords('abc', 'abc');
    await act(async () => fireEvent.click(saveButton()));
    expect(screen.getByText(`set_password failed (400): ${'x'.repeat(160)}`)).toBeTruthy();
    expect(field('New password').value).toBe('abc');
  });

  it('fails with "email and password required" for an e-mail of blanks, without a request', async () => {
    await mount({ name: 'Ann', email: '   ' });
    expect(value('Email')).toBe('—');
    typePasswords('abc', 'abc');
    await act(async () => fireEvent.click(saveButton()));
    expect(screen.getByText('email and password required')).toBeTruthy();
    expect(service.requestsTo('POST', SET)).toHaveLength(0);
  });

  it('does nothing without a profile e-mail', async () => {
    await mount({ name: 'Ann' });
    typePasswords('abc', 'abc');
    await act(async () => fireEvent.click(saveButton()));
    expect(service.requestsTo('POST', SET)).toHaveLength(0);
    expect(screen.queryByText(/updated|required|failed/)).toBeNull();
  });

  it('shows "Saving…" and disables Save while the change runs', async () => {
    let answer!: (r: Response) => void;
    service.on('POST', SET, () => new Promise<Response>((r) => (answer = r)));
    await mount();
    typePasswords('abc', 'abc');
    await act(async () => fireEvent.click(saveButton()));
    expect(saveButton().textContent).toBe('Saving…');
    expect(saveButton().disabled).toBe(true);
    await act(async () => answer(json({})));
    expect(saveButton().textContent).toBe('Save password');
  });
});
