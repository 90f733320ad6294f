import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, onTestFinished } from 'vitest';
import { fakeService, json, status, type FakeService } from '../../test/fakeService';
import { fakeShell } from '../../test/fakeShell';
import { dropFocusOnDisable } from '../../test/dropFocusOnDisable';
import { WatchedFoldersScreen } from './WatchedFoldersScreen';

const three = [
  { path: 'C:/a', recursive: true },
  { path: 'C:/b', recursive: false },
  { path: 'C:/c', recursive: true },
];

function serviceWith(folders: unknown, me: unknown = {}): FakeService {
  return fakeService().on('GET', '/v2/user/me', json(me)).on('GET', '/dirs', json(folders));
}

async function showScreen(service: FakeService) {
  render(<WatchedFoldersScreen />);
  await waitFor(() => expect(service.requestsTo('GET', '/v2/user/me')).toHaveLength(1));
}

const box = (name: string) => screen.getByRole('checkbox', { name });

describe('WatchedFoldersScreen', () => {
  it('lists folders with independent checkboxes for the same path listed twice', async () => {
    const service = serviceWith([
      { path: 'E:/photos', recursive: true },
      { path: 'E:/photos', recursive: false },
    ]);
    fakeShell();
    await showScreen(service);
    const recursiveBox = await screen.findByRole('checkbox', { name: 'Select E:/photos (recursive)' });
    const flatBox = box('Select E:/photos');
    const rows = screen.getAllByRole('row');
    expect(within(rows[1]).getByText('Yes')).toBeTruthy();
    expect(within(rows[2]).getByText('No')).toBeTruthy();
    const remove = screen.getByRole('button', { name: 'Remove selected' }) as HTMLButtonElement;
    expect(remove.disabled).toBe(true);
    await userEvent.click(flatBox);
    expect((flatBox as HTMLInputElement).checked).toBe(true);
    expect((recursiveBox as HTMLInputElement).checked).toBe(false);
    expect(remove.disabled).toBe(false);
  });

  it('stops at the failing second of three removals and keeps rows and ticks', async () => {
    const service = serviceWith(three);
    service.once('DELETE', '/dirs?path=C%3A%2Fa', json({ ok: true }));
    service.once('DELETE', '/dirs?path=C%3A%2Fb', 'refuse');
    fakeShell();
    await showScreen(service);
    const user = userEvent.setup();
    for (const name of ['Select C:/a (recursive)', 'Select C:/b', 'Select C:/c (recursive)']) {
      await user.click(await screen.findByRole('checkbox', { name }));
    }
    const loadsBefore = service.requestsTo('GET', '/dirs').length;
    await user.click(screen.getByRole('button', { name: 'Remove selected' }));
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'Failed to fetch');
    expect(service.requestsTo('DELETE', '/dirs').map((r) => r.path)).toEqual(['/dirs?path=C%3A%2Fa', '/dirs?path=C%3A%2Fb']);
    expect(service.requestsTo('GET', '/dirs')).toHaveLength(loadsBefore);
    for (const name of ['Select C:/a (recursive)', 'Select C:/b', 'Select C:/c (recursive)']) {
      expect((box(name) as HTMLInputElement).checked).toBe(true);
    }
    expect((screen.getByRole('button', { name: 'Remove selected' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('after removals that all succeed, drops their ticks and reloads', async () => {
    const service = serviceWith(three);
    fakeShell();
    await showScreen(service);
    const user = userEvent.setup();
    await user.click(await screen.findByRole('checkbox', { name: 'Select C:/b' }));
    service.on('DELETE', '/dirs', json({ ok: false, detail: 'not watched' }));
    service.on('GET', '/dirs', json([three[0], three[2]]));
    await user.click(screen.getByRole('button', { name: 'Remove selected' }));
    await waitFor(() => expect(screen.queryByRole('checkbox', { name: 'Select C:/b' })).toBeNull());
    expect(service.requestsTo('DELETE', '/dirs').map((r) => [r.path, r.body])).toEqual([['/dirs?path=C%3A%2Fb', undefined]]);
    expect((screen.getByRole('button', { name: 'Remove selected' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows "No watched folders." for a reply that is not a list and forgets the ticks', async () => {
    const service = serviceWith(three);
    fakeShell();
    await showScreen(service);
    const user = userEvent.setup();
    await user.click(await screen.findByRole('checkbox', { name: 'Select C:/a (recursive)' }));
    service.on('GET', '/dirs', json({ detail: 'odd' }));
    service.on('POST', '/dirs', json({ ok: true }));
    await user.type(screen.getByLabelText('Folder path'), 'C:/a');
    await user.click(screen.getByRole('button', { name: 'Add' }));
    expect(await screen.findByText('No watched folders.')).toBeTruthy();
    service.on('GET', '/dirs', json(three));
    await user.click(screen.getByRole('button', { name: 'Add' }));
    await screen.findByRole('checkbox', { name: 'Select C:/a (recursive)' });
    expect((box('Select C:/a (recursive)') as HTMLInputElement).checked).toBe(false);
  });

  it('keeps ticks of rows still listed across a reload', async () => {
    const service = serviceWith(three);
    fakeShell();
    await showScreen(service);
    const user = userEvent.setup();
    await user.click(await screen.findByRole('checkbox', { name: 'Select C:/a (recursive)' }));
    await user.click(box('Select C:/b'));
    service.on('POST', '/dirs', json({}));
    service.on('GET', '/dirs', json([three[1], three[2]]));
    await user.type(screen.getByLabelText('Folder path'), 'C:/d');
    await user.click(screen.getByRole('button', { name: 'Add' }));
    await waitFor(() => expect(screen.queryByRole('checkbox', { name: 'Select C:/a (recursive)' })).toBeNull());
    expect((box('Select C:/b') as HTMLInputElement).checked).toBe(true);
    // The vanished row's tick is gone for good: it does not come back with the row.
    service.on('GET', '/dirs', json(three));
    await user.click(screen.getByRole('button', { name: 'Add' }));
    await screen.findByRole('checkbox', { name: 'Select C:/a (recursive)' });
    expect((box('Select C:/a (recursive)') as HTMLInputElement).checked).toBe(false);
  });

  it('adds the trimmed path with the checkbox, keeps it in the field, and shows a refusal', async () => {
    const service = serviceWith([]);
    service.once('POST', '/dirs', status(409));
    fakeShell();
    await showScreen(service);
    const user = userEvent.setup();
    const field = screen.getByLabelText('Folder path') as HTMLInputElement;
    const add = screen.getByRole('button', { name: 'Add' }) as HTMLButtonElement;
    await user.type(field, '   ');
    expect(add.disabled).toBe(true);
    await user.clear(field);
    await user.type(field, '  D:\\Photos  ');
    await user.click(screen.getByRole('checkbox', { name: 'Watch subfolders (recursive)' }));
    await user.click(add);
    expect((await screen.findByRole('alert')).textContent).toBe('POST /dirs failed: 409');
    expect(field.value).toBe('  D:\\Photos  ');
    service.on('POST', '/dirs', json({}));
    await user.click(add);
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(field.value).toBe('D:\\Photos');
    expect(service.requestsTo('POST', '/dirs').map((r) => JSON.parse(r.body ?? ''))).toEqual([
      { path: 'D:\\Photos', recursive: false },
      { path: 'D:\\Photos', recursive: false },
    ]);
  });

  it('reloads once the identity is known, and not when the look-up fails', async () => {
    const service = serviceWith([], { email: '', user_id: 42 });
    fakeShell();
    await showScreen(service);
    await waitFor(() => expect(service.requestsTo('GET', '/dirs')).toHaveLength(2));

    cleanup();
    const other = fakeService().on('GET', '/v2/user/me', status(401)).on('GET', '/dirs', json([]));
    render(<WatchedFoldersScreen />);
    await waitFor(() => expect(other.requestsTo('GET', '/v2/user/me')).toHaveLength(1));
    // An add reloads the list: once its reload has drawn, a reload caused by the failed look-up
    // would have come before it.
    other.on('POST', '/dirs', json({})).on('GET', '/dirs', json([three[0]]));
    const user = userEvent.setup();
    await user.type(screen.getByLabelText('Folder path'), 'C:/a');
    await user.click(screen.getByRole('button', { name: 'Add' }));
    await screen.findByRole('checkbox', { name: 'Select C:/a (recursive)' });
    expect(other.requestsTo('GET', '/dirs')).toHaveLength(2);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('asks the picker for one folder and normalises the choice', async () => {
    const service = serviceWith([]);
    const shell = fakeShell().answer('plugin:dialog|open', () => 'C:\\Users\\me\\Pictures');
    await showScreen(service);
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Browse…' }));
    const field = screen.getByLabelText('Folder path') as HTMLInputElement;
    await waitFor(() => expect(field.value).toBe('C:/Users/me/Pictures'));
    expect(shell.calls('plugin:dialog|open')[0].args).toEqual({
      options: { directory: true, multiple: false, title: 'Select a folder to watch' },
    });

    await user.clear(field);
    await user.type(field, ' E:\\x ');
    shell.answer('plugin:dialog|open', () => '"D:\\"');
    await user.click(screen.getByRole('button', { name: 'Browse…' }));
    await waitFor(() => expect(field.value).toBe('D:/'));
    expect(shell.calls('plugin:dialog|open')[1].args).toMatchObject({ options: { defaultPath: ' E:\\x ' } });
    expect(service.requestsTo('POST', '/dirs')).toHaveLength(0);
  });

  it('shows a picker failure and clears it on a cancel, leaving the field', async () => {
    const service = serviceWith([]);
    const shell = fakeShell().answer('plugin:dialog|open', () => {
      throw new Error('');
    });
    await showScreen(service);
    const user = userEvent.setup();
    await user.type(screen.getByLabelText('Folder path'), 'F:/keep');
    await user.click(screen.getByRole('button', { name: 'Browse…' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Folder picker failed.');
    shell.answer('plugin:dialog|open', () => null);
    await user.click(screen.getByRole('button', { name: 'Browse…' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect((screen.getByLabelText('Folder path') as HTMLInputElement).value).toBe('F:/keep');
  });

  it('shows a failed load and keeps what was listed', async () => {
    const service = fakeService().on('GET', '/v2/user/me', json({})).once('GET', '/dirs', status(503));
    fakeShell();
    await showScreen(service);
    expect((await screen.findByRole('alert')).textContent).toBe('GET /dirs failed: 503');
    expect(screen.getByText('No watched folders.')).toBeTruthy();
  });

  it('goes on with the removals asked for when the screen is left, and drops their answers', async () => {
    const service = serviceWith(three);
    let first!: (reply: Response) => void;
    service.once('DELETE', '/dirs?path=C%3A%2Fa', () => new Promise<Response>((resolve) => (first = resolve)));
    service.on('DELETE', '/dirs', json({ ok: true }));
    fakeShell();
    const view = render(<WatchedFoldersScreen />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole('checkbox', { name: 'Select C:/a (recursive)' }));
    await user.click(screen.getByRole('checkbox', { name: 'Select C:/c (recursive)' }));
    await user.click(screen.getByRole('button', { name: 'Remove selected' }));
    await waitFor(() => expect(first).toBeTypeOf('function'));
    const loads = service.requestsTo('GET', '/dirs').length;
    view.unmount();
    first(json({ ok: true }));
    await waitFor(() => expect(service.requestsTo('DELETE', '/dirs')).toHaveLength(2));
    expect(service.requestsTo('DELETE', '/dirs')[1].path).toBe('/dirs?path=C%3A%2Fc');
    // Nothing of the screen runs on: no reload.
    expect(service.requestsTo('GET', '/dirs')).toHaveLength(loads);
  });

  describe('the focus after a button that disabled itself while it worked', () => {
    it.each([
      ['"Add" keeps it', 'Add', 'POST', json({}), 'Add'],
      ['"Remove selected" keeps it when a removal failed', 'Remove selected', 'DELETE', status(500), 'Remove selected'],
      ['"Remove selected" hands it to the list’s heading when nothing is left selected', 'Remove selected', 'DELETE', json({ ok: true }), 'Watched folders'],
    ] as const)('%s', async (_title, pressed, method, reply, focused) => {
      const service = serviceWith(three);
      let answer!: () => void;
      service.on(method, '/dirs', () => new Promise<Response>((resolve) => (answer = () => resolve(reply))));
      fakeShell();
      onTestFinished(dropFocusOnDisable());
      await showScreen(service);
      const user = userEvent.setup();
      await user.type(screen.getByLabelText('Folder path'), 'D:/more');
      await user.click(await screen.findByRole('checkbox', { name: 'Select C:/b' }));
      const button = screen.getByRole('button', { name: pressed }) as HTMLButtonElement;
      await user.click(button);
      // While it works the button is disabled and the focus has fallen to the page.
      await waitFor(() => expect(answer).toBeTypeOf('function'));
      expect(button.disabled).toBe(true);
      expect(document.activeElement).toBe(document.body);
      answer();
      await waitFor(() => expect(document.activeElement?.textContent).toBe(focused));
      expect(document.activeElement?.matches(':disabled')).toBe(false);
    });
  });
});
