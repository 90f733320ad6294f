import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { fakeService, json, status, text, type FakeService } from '../../test/fakeService';
import { fakeShell, type FakeShell } from '../../test/fakeShell';
import { SignInScreen } from './SignInScreen';
import { finishAs } from './signIn';

const LOGIN = '/v2/public/users/login';
const PROFILE = '/v2/public/users/profile';
const IDENTITY = '/v2/identity/set';
const USER_ME = '/v2/user/me';

let service: FakeService;
let shell: FakeShell;
let consoleCalls: unknown[][];

beforeEach(() => {
  service = fakeService();
  shell = fakeShell();
  consoleCalls = [];
  for (const method of ['log', 'info', 'warn', 'error', 'debug'] as const) {
    vi.spyOn(console, method).mockImplementation((...args: unknown[]) => void consoleCalls.push(args));
  }
});

afterEach(() => vi.restoreAllMocks());

async function submit(email: string, password: string) {
  const onDone = vi.fn();
  render(<SignInScreen onDone={onDone} />);
  const user = userEvent.setup();
  if (email) await user.type(screen.getByLabelText('Email'), email);
  if (password) await user.type(screen.getByLabelText('Password'), password);
  await user.click(screen.getByRole('button', { name: 'Log in' }));
  return onDone;
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

const bodyOf = (method: string, path: string) => JSON.parse(service.requestsTo(method, path)[0].body!);

function acceptWrites() {
  service.on('POST', IDENTITY, json({ ok: true })).on('POST', USER_ME, json({ saved: true }));
}

describe('signing in', () => {
  it('shows the wordmark, the welcome line and the "Log in" card', () => {
    render(<SignInScreen onDone={() => undefined} />);
    expect(screen.getByRole('img', { name: 'Quillorant' }).getAttribute('src')).toBe('/banner.png');
    expect(screen.getByText('Welcome to Quillorant.')).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Log in' })).toBeTruthy();
    expect(field('Email').type).toBe('email');
    expect(field('Email').required && field('Password').required).toBe(true);
    expect(field('Password').placeholder).toBe('Your password');
  });

  it('sends the e-mail trimmed and lower-cased and the password as typed, then stores the identity and hands over', async () => {
    const order: string[] = [];
    service
      .on('POST', LOGIN, () => (order.push('login'), json({ user_id: 42, name: ' Ann ' })))
      .on('POST', IDENTITY, () => (order.push('identity'), json({})))
      .on('POST', USER_ME, () => (order.push('user/me'), json({})));
    shell.answer('install_menu_now', () => void order.push('menu'));
    const onDone = await submit('  Ann@Example.COM  ', '  pass word ');
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));

    expect(service.requestsTo('POST', LOGIN)[0].headers).toEqual({ 'Content-Type': 'application/json' });
    expect(bodyOf('POST', LOGIN)).toEqual({ email: 'ann@example.com', password: '  pass word ' });
    expect(bodyOf('POST', IDENTITY)).toEqual({ email: 'ann@example.com', user_id: 42, name: 'Ann' });
    expect(bodyOf('POST', USER_ME)).toEqual({ email: 'ann@example.com', user_id: 42, name: 'Ann', registered: true });
    expect(order).toEqual(['login', 'identity', 'user/me', 'menu']);
    expect(shell.calls('install_menu_now')[0].args).toEqual({});
  });

  it('looks the name up when the login has none, and goes on without one when that fails', async () => {
    service.on('POST', LOGIN, json({ user_id: '7' })).on('GET', PROFILE, text('no such user', 404));
    acceptWrites();
    const onDone = await submit('ann@example.com', 'pw');
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    const [lookup] = service.requestsTo('GET', PROFILE);
    expect(lookup.path).toBe('/v2/public/users/profile?email=ann%40example.com');
    expect(lookup.init).toEqual({ method: 'GET' });
    expect(bodyOf('POST', IDENTITY)).toEqual({ email: 'ann@example.com', user_id: 7 });
    expect(bodyOf('POST', USER_ME)).toEqual({ email: 'ann@example.com', user_id: 7, name: '', registered: true });
    expect(consoleCalls).toContainEqual(['profile fetch failed', 404, 'no such user']);
  });

  it('takes the looked-up name', async () => {
    service.on('POST', LOGIN, json({ user_id: 7, name: '  ' })).on('GET', PROFILE, json({ name: ' Bob ' }));
    acceptWrites();
    const onDone = await submit('bob@example.com', 'pw');
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect(bodyOf('POST', IDENTITY).name).toBe('Bob');
  });

  it('reaches the Account screen when both identity writes fail and the menu is refused', async () => {
    service.on('POST', LOGIN, json({ user_id: 5, name: 'Ann' })).on('POST', IDENTITY, status(500)).on('POST', USER_ME, 'refuse');
    shell.answer('install_menu_now', () => {
      throw 'menu failed';
    });
    const onDone = await submit('ann@example.com', 'pw');
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect(consoleCalls).toContainEqual(['[finishAs] /v2/identity.set failed', 500]);
    expect(consoleCalls).toContainEqual(['[finishAs] /v2/user/me error', 'Failed to fetch']);
  });

  it('shows "Signing in…" on a disabled button while the login runs', async () => {
    let answer!: (r: Response) => void;
    service.on('POST', LOGIN, () => new Promise<Response>((r) => (answer = r)));
    await submit('ann@example.com', 'pw');
    const button = screen.getByRole('button', { name: 'Signing in…' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.style.opacity).toBe('0.5');
    await act(async () => answer(status(401)));
    expect((screen.getByRole('button', { name: 'Log in' }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('sign-in failures', () => {
  it('quotes the status and the first 160 characters of a refusal and keeps the fields', async () => {
    const body = '0123456789'.repeat(50);
    service.on('POST', LOGIN, text(body, 401));
    const onDone = await submit('ann@example.com', 'pw');
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe(`Login failed (401): ${body.slice(0, 160)}`);
    expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe('ann@example.com');
    expect((screen.getByLabelText('Password') as HTMLInputElement).value).toBe('pw');
    expect(onDone).not.toHaveBeenCalled();
  });

  it.each([[0], [-3], [null], ['abc'], [''], [true], [{}], ['Infinity']])(
    'rejects the user id %j',
    async (userId) => {
      service.on('POST', LOGIN, json({ user_id: userId, name: 'Ann' }));
      await submit('ann@example.com', 'pw');
      expect((await screen.findByRole('alert')).textContent).toBe('Invalid user id from login.');
    },
  );

  it('rejects a reply without a user id', async () => {
    service.on('POST', LOGIN, json({ name: 'Ann' }));
    await submit('ann@example.com', 'pw');
    expect((await screen.findByRole('alert')).textContent).toBe('Invalid user id from login.');
  });

  it('shows the parser’s message for a reply that is not JSON', async () => {
    service.on('POST', LOGIN, text('<html>oops</html>'));
    await submit('ann@example.com', 'pw');
    expect((await screen.findByRole('alert')).textContent).toMatch(/JSON/);
  });

  it('shows the web view’s message when the service is unreachable', async () => {
    service.on('POST', LOGIN, 'refuse');
    await submit('ann@example.com', 'pw');
    expect((await screen.findByRole('alert')).textContent).toBe('Failed to fetch');
  });

  it.each([
    ['   ', 'pw'],
    ['ann@example.com', ''],
  ])('requires both fields (%j, %j) before any request', async (email, password) => {
    render(<SignInScreen onDone={() => undefined} />);
    fireEvent.change(screen.getByLabelText('Email'), { target: { value: email } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: password } });
    fireEvent.submit(screen.getByRole('button', { name: 'Log in' }).closest('form')!);
    expect((await screen.findByRole('alert')).textContent).toBe('Email and password required.');
    expect(service.requests).toHaveLength(0);
  });

  it('clears the error on the next submit, not on typing', async () => {
    service.once('POST', LOGIN, status(500)).on('POST', LOGIN, () => new Promise<Response>(() => undefined));
    await submit('ann@example.com', 'pw');
    await screen.findByRole('alert');
    const user = userEvent.setup();
    await user.type(screen.getByLabelText('Password'), 'x');
    expect(screen.getByRole('alert')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Log in' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('never writes the password or a login reply to the console', async () => {
    service.once('POST', LOGIN, text('{"detail":"bad","token":"SECRET-BODY"}', 401));
    service.on('POST', LOGIN, json({ user_id: 3, token: 'SECRET-REPLY' })).on('GET', PROFILE, json({}));
    acceptWrites();
    const onDone = await submit('ann@example.com', 'hunter2-pass');
    await screen.findByRole('alert');
    await userEvent.setup().click(screen.getByRole('button', { name: 'Log in' }));
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    const logged = JSON.stringify(consoleCalls.map((args) => args.map((a) => (a instanceof Error ? a.message : a))));
    expect(logged).not.toMatch(/hunter2-pass|SECRET-BODY|SECRET-REPLY/);
  });
});

describe('finishAs', () => {
  it.each([
    ['  ', 5],
    ['ann@example.com', 0],
    ['ann@example.com', Number.NaN],
  ])('does nothing for e-mail %j and user id %s', async (email, userId) => {
    const onDone = vi.fn();
    await finishAs(email, userId, 'Ann', onDone);
    expect(service.requests).toHaveLength(0);
    expect(shell.calls('install_menu_now')).toHaveLength(0);
    expect(onDone).not.toHaveBeenCalled();
    expect(consoleCalls).toContainEqual(['[finishAs] invalid payload', { email, userId, nameOpt: 'Ann' }]);
  });
});
