import { act, fireEvent, render, screen } from '@testing-library/react';
import { fakeService, json, status, type FakeService } from '../test/fakeService';
import { fakeShell, type FakeShell } from '../test/fakeShell';
import { AppShell } from './AppShell';
import { faulty, starts } from '../test/probeScreens';

vi.mock('./screens', () => import('../test/probeScreens'));

vi.mock('./updates/UpdatesArea', () => ({
  UpdatesArea: ({ onViewUpdate }: { onViewUpdate: () => void }) => <button onClick={onViewUpdate}>View update</button>,
}));

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const shown = () => screen.getByRole('heading', { level: 1 }).textContent;

let shell: FakeShell;
let service: FakeService;

async function mount() {
  const view = render(<AppShell />);
  await act(async () => undefined);
  return view;
}

async function nav(payload: unknown) {
  await act(async () => shell.emit('nav', payload));
}

// The start-up test's answer is held until the test releases it.
function holdUserMe() {
  const reply = deferred<Response>();
  service.on('GET', '/v2/user/me', () => reply.promise);
  return reply;
}

async function release(reply: { resolve: (r: Response) => void }, response: Response) {
  await act(async () => reply.resolve(response));
}

beforeEach(() => {
  starts.length = 0;
  faulty.clear();
  shell = fakeShell();
  service = fakeService().on('GET', '/health', json({}));
});

describe('menu navigation', () => {
  it('shows the sign-in screen first and follows nav to any screen, unguarded', async () => {
    holdUserMe();
    await mount();
    expect(shown()).toBe('signin screen');
    for (const id of ['queue', 'watches', 'settings', 'account', 'restore', 'feedback', 'about', 'signin'] as const) {
      await nav(id);
      expect(shown()).toBe(`${id} screen`);
    }
  });

  it.each([['open'], ['quit'], ['file_quit'], ['Queue'], [''], [null], [undefined]])('ignores %j', async (payload) => {
    holdUserMe();
    await mount();
    await nav('watches');
    await nav(payload);
    expect(shown()).toBe('watches screen');
  });

  it('does not start the screen already shown again', async () => {
    holdUserMe();
    await mount();
    await nav('queue');
    fireEvent.click(screen.getByRole('button', { name: 'queue clicks 0' }));
    await nav('queue');
    expect(screen.getByRole('button', { name: 'queue clicks 1' })).toBeTruthy();
    expect(starts).toEqual(['signin', 'queue']);
  });

  it('starts a screen afresh when it is chosen again later', async () => {
    holdUserMe();
    await mount();
    await nav('queue');
    fireEvent.click(screen.getByRole('button', { name: 'queue clicks 0' }));
    await nav('account');
    await nav('queue');
    expect(screen.getByRole('button', { name: 'queue clicks 0' })).toBeTruthy();
  });

  it('gives each screen chosen the focus on its heading, by script only; the first screen leaves it be', async () => {
    holdUserMe();
    await mount();
    expect(document.activeElement).toBe(document.body);
    for (const id of ['queue', 'watches', 'signin']) {
      fireEvent.click(screen.getByRole('button', { name: /clicks/ }));
      await nav(id);
      const heading = screen.getByRole('heading', { level: 1 });
      expect(document.activeElement).toBe(heading);
      expect(heading.getAttribute('tabindex')).toBe('-1');
    }
    // The screen already shown is not chosen anew: the focus stays where the user put it.
    const button = screen.getByRole('button', { name: /clicks/ });
    button.focus();
    await nav('signin');
    expect(document.activeElement).toBe(button);
  });

  it('stops listening when it leaves the page', async () => {
    holdUserMe();
    const view = await mount();
    expect(shell.listenerCount('nav')).toBe(1);
    view.unmount();
    expect(shell.listenerCount('nav')).toBe(0);
  });
});

describe('start-up sign-in test', () => {
  it('asks /v2/user/me fresh with GET after the service answered', async () => {
    service.on('GET', '/v2/user/me', json({ email: 'a@b.c', registered: true }));
    await mount();
    const [me] = service.requestsTo('GET', '/v2/user/me');
    expect(me.init).toEqual({ method: 'GET', cache: 'no-store' });
    expect(service.requestsTo('GET', '/health')[0].cache).toBe('no-store');
  });

  it('turns the sign-in screen into the Account screen for a stored user; nav signin then gives account', async () => {
    const reply = holdUserMe();
    await mount();
    await release(reply, json({ email: ' ann@example.com ', registered: true, user_id: 'x' }));
    expect(shown()).toBe('account screen');
    await nav('signin');
    expect(shown()).toBe('account screen');
  });

  it('leaves a screen chosen meanwhile alone for a stored user', async () => {
    const reply = holdUserMe();
    await mount();
    await nav('queue');
    await release(reply, json({ email: 'ann@example.com', registered: true }));
    expect(shown()).toBe('queue screen');
    expect(starts).toEqual(['signin', 'queue']);
  });

  it.each([
    ['a 401', status(401)],
    ['a 500', json({ detail: 'x' }, 500)],
    ['registered with a blank e-mail', json({ email: '   ', registered: true })],
    ['registered as the text "true"', json({ email: 'ann@example.com', registered: 'true' })],
    ['no e-mail at all', json({ registered: true })],
    ['JSON null', json(null)],
  ])('replaces the screen shown with sign-in on %s, and nav signin keeps sign-in', async (_name, response) => {
    const reply = holdUserMe();
    await mount();
    await nav('watches');
    await release(reply, response);
    expect(shown()).toBe('signin screen');
    await nav('signin');
    expect(shown()).toBe('signin screen');
  });

  it('changes nothing when the reply is not JSON', async () => {
    const reply = holdUserMe();
    await mount();
    await nav('settings');
    await release(reply, new Response('<html>', { status: 200 }));
    expect(shown()).toBe('settings screen');
  });

  it('does not set the signed-in flag when the sign-in form completes', async () => {
    const reply = holdUserMe();
    await mount();
    await release(reply, json({ registered: false }));
    fireEvent.click(screen.getByRole('button', { name: 'complete sign-in' }));
    expect(shown()).toBe('account screen');
    await nav('signin');
    expect(shown()).toBe('signin screen');
  });
});

describe('start-up test without a service', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['refused health checks', 'refuse' as const, 15_000],
    ['a health check that hangs', 'hang' as const, 20_000],
  ])('with %s sends one GET /v2/user/me at %i ms and keeps sign-in', async (_name, health, at) => {
    service = fakeService().on('GET', '/health', health);
    const start = Date.now();
    const times: number[] = [];
    service.on('GET', '/v2/user/me', () => {
      times.push(Date.now() - start);
      throw new TypeError('Failed to fetch');
    });
    await mount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(at - 10);
    });
    expect(times).toEqual([]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(times).toHaveLength(1);
    expect(times[0]).toBeGreaterThanOrEqual(at - 250);
    expect(times[0]).toBeLessThanOrEqual(at);
    expect(shown()).toBe('signin screen');
  });
});

describe('frame callbacks', () => {
  it('closing the feedback dialog shows the Account screen', async () => {
    holdUserMe();
    await mount();
    await nav('feedback');
    fireEvent.click(screen.getByRole('button', { name: 'close' }));
    expect(shown()).toBe('account screen');
  });

  it('sends feedback and shows the Account screen on success', async () => {
    holdUserMe();
    service.on('POST', '/v2/feedback', json({ ok: true }));
    await mount();
    await nav('feedback');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'send' })));
    expect(JSON.parse(service.requestsTo('POST', '/v2/feedback')[0].body!)).toMatchObject({ message: 'typed', contact: 'me@x.org' });
    expect(shown()).toBe('account screen');
  });

  it('alerts "Failed to send: " with the error and keeps the dialog as it was', async () => {
    holdUserMe();
    service.on('POST', '/v2/feedback', status(500));
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    await mount();
    await nav('feedback');
    fireEvent.click(screen.getByRole('button', { name: 'feedback clicks 0' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'send' })));
    expect(alert).toHaveBeenCalledWith('Failed to send: sendFeedback HTTP 500');
    expect(screen.getByRole('button', { name: 'feedback clicks 1' })).toBeTruthy();
    alert.mockRestore();
  });

  it.each([
    ['another screen was chosen', ['queue'], 'queue screen'],
    ['the dialog was left and opened anew', ['queue', 'feedback'], 'feedback screen'],
  ])('a send that completes after %s leaves the screen alone', async (_title, then, stays) => {
    holdUserMe();
    const answer = deferred<Response>();
    service.on('POST', '/v2/feedback', () => answer.promise);
    await mount();
    await nav('feedback');
    fireEvent.click(screen.getByRole('button', { name: 'send' }));
    for (const id of then) await nav(id);
    await act(async () => answer.resolve(json({ ok: true })));
    expect(shown()).toBe(stays);
  });

  it('"View update" shows the About screen', async () => {
    holdUserMe();
    await mount();
    fireEvent.click(screen.getByRole('button', { name: 'View update' }));
    expect(shown()).toBe('about screen');
  });
});

describe('a screen that fails to draw', () => {
  it('takes only its own place; the banner and the menu keep working, and choosing it again builds it afresh', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    holdUserMe();
    await mount();
    faulty.add('queue');
    await nav('queue');
    expect(screen.getByRole('alert').textContent).toBe('This screen could not be shown: queue could not draw a row');
    expect(screen.getByRole('button', { name: 'View update' })).toBeTruthy();

    // Chosen again while it still fails: built afresh, and it fails again in its own place.
    const before = starts.filter((id) => id === 'queue').length;
    await nav('queue');
    expect(starts.filter((id) => id === 'queue').length).toBeGreaterThan(before);
    expect(screen.getByRole('alert')).toBeTruthy();

    await nav('about');
    expect(shown()).toBe('about screen');
    faulty.delete('queue');
    await nav('queue');
    expect(shown()).toBe('queue screen');

    // Once it draws, choosing it again keeps its state as for any screen.
    fireEvent.click(screen.getByRole('button', { name: 'queue clicks 0' }));
    await nav('queue');
    expect(screen.getByRole('button', { name: 'queue clicks 1' })).toBeTruthy();
  });

  it('a fault that is mended between two choices is built afresh without leaving the screen', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    holdUserMe();
    await mount();
    faulty.add('settings');
    await nav('settings');
    expect(screen.getByRole('alert')).toBeTruthy();
    faulty.delete('settings');
    await nav('settings');
    expect(shown()).toBe('settings screen');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
