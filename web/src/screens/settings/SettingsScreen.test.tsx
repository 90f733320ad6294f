import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { fakeService, json, status, type FakeService } from '../../test/fakeService';
import { dropFocusOnDisable } from '../../test/dropFocusOnDisable';
import { SUGGESTED_FILE_TYPES } from './fileTypes';
import { SettingsScreen } from './SettingsScreen';

function settingsService(exts: unknown = ['.jpg']): FakeService {
  return fakeService()
    .on('GET', '/settings/verify_size', json({ verify_size: false }))
    .on('GET', '/settings/restore_conflict', json({ policy: 'overwrite' }))
    .on('GET', '/settings/filetypes', json({ exts }));
}

async function showScreen(service: FakeService) {
  render(<SettingsScreen />);
  await waitFor(() => expect(service.requestsTo('GET', '/settings/filetypes')).toHaveLength(1));
  await waitFor(() => expect(screen.queryByText('Loading…')).toBeNull());
}

const checkbox = (name: string) => screen.getByRole('checkbox', { name }) as HTMLInputElement;
const card = (title: string) => screen.getByRole('region', { name: title });
const summaryBox = () => within(card('Include restore summary by default')).getByRole('checkbox', { name: 'Enabled' }) as HTMLInputElement;

const SIX_KEYS = [
  'ql.settings.theme',
  'ql.settings.thumbCacheMB',
  'ql.settings.sendDiagnostics',
  'ql.settings.startOnLogin.enabled',
  'ql.settings.feedback.includeLog',
  'ql.settings.attachRecentLogSnippets',
];

beforeEach(() => window.localStorage.clear());
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('SettingsScreen local settings', () => {
  // The file's first draw of the whole screen and its first queries: near a second here.
  it('writes nothing on a visit without a change, then all six keys at each change', async () => {
    window.localStorage.setItem('ql.settings.thumbCacheMB', '12.6');
    window.localStorage.setItem('ql.settings.theme', 'neon');
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    await showScreen(settingsService());
    expect(checkbox('Attach recent log snippets with feedback').checked).toBe(true);
    expect(summaryBox().checked).toBe(true);
    expect(checkbox('Start on system login (managed by installer)').checked).toBe(true);
    expect(setItem).not.toHaveBeenCalled();

    fireEvent.click(checkbox('Attach recent log snippets with feedback'));
    expect(setItem.mock.calls.map(([key]) => key)).toEqual(SIX_KEYS);
    expect(Object.fromEntries(SIX_KEYS.map((key) => [key, window.localStorage.getItem(key)]))).toEqual({
      'ql.settings.theme': 'system',
      'ql.settings.thumbCacheMB': '13',
      'ql.settings.sendDiagnostics': 'false',
      'ql.settings.startOnLogin.enabled': 'true',
      'ql.settings.feedback.includeLog': 'false',
      'ql.settings.attachRecentLogSnippets': 'false',
    });
  }, 15_000);

  it('reads a lone attachRecentLogSnippets "false" as unticked; reset ticks it and leaves include-summary', async () => {
    window.localStorage.setItem('ql.settings.attachRecentLogSnippets', 'false');
    window.localStorage.setItem('ql.settings.feedback.includeSummary', 'false');
    window.localStorage.setItem('ql.settings.startOnLogin.enabled', 'false');
    await showScreen(settingsService());
    const diagnostics = checkbox('Attach recent log snippets with feedback');
    expect(diagnostics.checked).toBe(false);
    expect(summaryBox().checked).toBe(false);
    const startup = checkbox('Start on system login (managed by installer)');
    expect(startup.checked).toBe(false);
    fireEvent.click(startup);
    expect(startup.checked).toBe(false);

    const reset = screen.getByRole('button', { name: 'Reset to defaults' });
    expect(reset.title).toBe('Reset all settings to defaults');
    fireEvent.click(reset);
    expect(diagnostics.checked).toBe(true);
    expect(startup.checked).toBe(true);
    for (const key of ['ql.settings.sendDiagnostics', 'ql.settings.feedback.includeLog', 'ql.settings.attachRecentLogSnippets']) {
      expect(window.localStorage.getItem(key)).toBe('true');
    }
    expect(window.localStorage.getItem('ql.settings.feedback.includeSummary')).toBe('false');
  });

  it('stores the include-summary choice at each click', async () => {
    await showScreen(settingsService());
    fireEvent.click(summaryBox());
    expect(window.localStorage.getItem('ql.settings.feedback.includeSummary')).toBe('false');
    fireEvent.click(summaryBox());
    expect(window.localStorage.getItem('ql.settings.feedback.includeSummary')).toBe('true');
    expect(window.localStorage.getItem('ql.settings.sendDiagnostics')).toBeNull();
  });
});

describe('SettingsScreen service settings', () => {
  it('flips a refused verify change back after showing "Saving…"', async () => {
    let answer: (reply: Response) => void = () => undefined;
    const service = settingsService().on(
      'POST',
      '/settings/verify_size',
      () => new Promise<Response>((resolve) => (answer = resolve)),
    );
    await showScreen(service);
    const verifyCard = within(card('Verify uploads (HEAD)'));
    const box = verifyCard.getByRole('checkbox') as HTMLInputElement;
    expect(box.checked).toBe(false);
    fireEvent.click(box);
    expect(box.checked).toBe(true);
    expect(verifyCard.getByText('Saving…')).toBeTruthy();
    expect(box.disabled).toBe(true);
    await waitFor(() => expect(service.requestsTo('POST', '/settings/verify_size')).toHaveLength(1));
    expect(service.requestsTo('POST', '/settings/verify_size')[0].headers).toEqual({ 'content-type': 'application/json' });
    await act(async () => answer(status(500)));
    await waitFor(() => expect(box.checked).toBe(false));
    expect(verifyCard.getByText('Enabled')).toBeTruthy();
    expect(box.disabled).toBe(false);
  });

  it('shows "Loading…" and a disabled box until the verify read answers, unticked when it fails', async () => {
    fakeService()
      .on('GET', '/settings/verify_size', 'refuse')
      .on('GET', '/settings/restore_conflict', status(500))
      .on('GET', '/settings/filetypes', json({ exts: [] }));
    render(<SettingsScreen />);
    const box = within(card('Verify uploads (HEAD)')).getByRole('checkbox') as HTMLInputElement;
    expect(box.disabled).toBe(true);
    expect(within(card('Verify uploads (HEAD)')).getByText('Loading…')).toBeTruthy();
    await waitFor(() => expect(box.disabled).toBe(false));
    expect(box.checked).toBe(false);
    expect(within(card('Verify uploads (HEAD)')).getByText('Enabled')).toBeTruthy();
    expect((screen.getByRole('combobox', { name: 'Default Restore Conflict Policy' }) as HTMLSelectElement).value).toBe('unique');
  });

  it('keeps a refused policy choice without "Saved"; a later accepted one shows "Saved"', async () => {
    const writes: Array<(reply: Response) => void> = [];
    const service = settingsService().on(
      'POST',
      '/settings/restore_conflict',
      () => new Promise<Response>((resolve) => writes.push(resolve)),
    );
    await showScreen(service);
    const select = screen.getByRole('combobox', { name: 'Default Restore Conflict Policy' }) as HTMLSelectElement;
    const policyCard = within(card('Default Restore Conflict Policy'));
    expect(select.value).toBe('overwrite');
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ['unique', 'Unique (auto-rename)'],
      ['overwrite', 'Overwrite'],
      ['skip', 'Skip existing'],
    ]);

    fireEvent.change(select, { target: { value: 'skip' } });
    expect(policyCard.getByText('Saving…')).toBeTruthy();
    await waitFor(() => expect(writes).toHaveLength(1));
    await act(async () => writes[0](status(403)));
    await waitFor(() => expect(policyCard.queryByText('Saving…')).toBeNull());
    expect(policyCard.queryByText('Saved')).toBeNull();
    expect(select.value).toBe('skip');

    fireEvent.change(select, { target: { value: 'unique' } });
    await waitFor(() => expect(writes).toHaveLength(2));
    await act(async () => writes[1](json({})));
    expect(await policyCard.findByText('Saved')).toBeTruthy();
    expect(service.requestsTo('POST', '/settings/restore_conflict').map((r) => r.body)).toEqual([
      '{"policy":"skip"}',
      '{"policy":"unique"}',
    ]);
  });

  it('lets a policy chosen before the first read answers win', async () => {
    let answer: (reply: Response) => void = () => undefined;
    const service = fakeService()
      .on('GET', '/settings/verify_size', json({ verify_size: true }))
      .on('GET', '/settings/restore_conflict', () => new Promise<Response>((resolve) => (answer = resolve)))
      .on('POST', '/settings/restore_conflict', json({}))
      .on('GET', '/settings/filetypes', json({ exts: [] }));
    render(<SettingsScreen />);
    const select = screen.getByRole('combobox', { name: 'Default Restore Conflict Policy' }) as HTMLSelectElement;
    fireEvent.change(select, { target: { value: 'skip' } });
    await waitFor(() => expect(service.requestsTo('POST', '/settings/restore_conflict')).toHaveLength(1));
    await act(async () => answer(json({ policy: 'overwrite' })));
    await waitFor(() => expect(within(card('Default Restore Conflict Policy')).getByText('Saved')).toBeTruthy());
    expect(select.value).toBe('skip');
  });
});

describe('FileTypesEditor', () => {
  it('reads "No more suggestions." with all 22 enabled, and offers them again when unticked', async () => {
    await showScreen(settingsService([...SUGGESTED_FILE_TYPES]));
    expect(screen.getByText('No more suggestions.')).toBeTruthy();
    fireEvent.click(checkbox('.psd'));
    expect(screen.queryByText('No more suggestions.')).toBeNull();
    expect((checkbox('.psd') as HTMLInputElement).checked).toBe(false);
  });

  it('adds typed extensions, normalised, once', async () => {
    await showScreen(settingsService(['.png']));
    const user = userEvent.setup();
    const field = screen.getByPlaceholderText('Add extension, e.g. .pxn') as HTMLInputElement;
    expect(field.maxLength).toBe(16);
    const add = within(screen.getByRole('form', { name: 'Add a file type' })).getByRole('button', { name: 'Add' });
    expect((add as HTMLButtonElement).disabled).toBe(true);
    await user.type(field, 'Pxn{Enter}');
    expect(field.value).toBe('');
    expect(checkbox('.pxn').checked).toBe(true);
    await user.type(field, '.PNG{Enter}');
    expect(field.value).toBe('');
    expect(screen.getAllByRole('checkbox', { name: '.png' })).toHaveLength(1);
    await user.type(field, '   ');
    expect((add as HTMLButtonElement).disabled).toBe(true);
  });

  it('saves the normalised list and shows the notice for 2,500 ms', async () => {
    const service = settingsService(['.JPG', '.jpg', 'tif']).on('POST', '/settings/filetypes', json({ ok: true }));
    await showScreen(service);
    expect(screen.queryByRole('checkbox', { name: '.jpg' })).toBeTruthy();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText('✓ File types saved')).toBeTruthy();
    expect(JSON.parse(service.requestsTo('POST', '/settings/filetypes')[0].body ?? '')).toEqual(['.jpg', '.tif']);
    // The reply carried no list: the list sent is shown.
    expect(checkbox('.jpg').checked).toBe(true);
    expect(checkbox('.tif').checked).toBe(true);
    expect(screen.queryByRole('checkbox', { name: '.JPG' })).toBeNull();
    expect(screen.queryByRole('checkbox', { name: 'tif' })).toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(2400);
    });
    expect(screen.getByText('✓ File types saved')).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(200);
    });
    expect(screen.queryByText('✓ File types saved')).toBeNull();
  });

  it('takes the list of the reply after a save', async () => {
    const service = settingsService(['.jpg']).on('POST', '/settings/filetypes', json({ exts: ['.jpg', '.dng'] }));
    await showScreen(service);
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByRole('checkbox', { name: '.dng', checked: true })).toBeTruthy();
  });

  it('shows a failed save in the box and beside Save, keeping the edits', async () => {
    const service = settingsService(['.jpg']).on('POST', '/settings/filetypes', status(500));
    await showScreen(service);
    fireEvent.click(checkbox('.png'));
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.getAllByText('POST /settings/filetypes 500')).toHaveLength(2));
    expect(checkbox('.png').checked).toBe(true);
    expect(screen.queryByText('✓ File types saved')).toBeNull();
  });

  it('shows a failed load with every suggestion available', async () => {
    const service = fakeService()
      .on('GET', '/settings/verify_size', json({ verify_size: false }))
      .on('GET', '/settings/restore_conflict', json({ policy: 'unique' }))
      .on('GET', '/settings/filetypes', status(500));
    await showScreen(service);
    expect((await screen.findByRole('alert')).textContent).toBe('GET /settings/filetypes 500');
    expect(screen.queryByText('Enabled', { selector: 'div' })).toBeNull();
    // Each box by its label, from one query by role: a query per name weighs every box again.
    const offered = within(card('Watched file types')).getAllByRole('checkbox') as HTMLInputElement[];
    expect(offered.map((box) => [box.labels?.[0]?.textContent, box.checked])).toEqual(SUGGESTED_FILE_TYPES.map((ext) => [ext, false]));
  });
});

describe('SettingsScreen for the keyboard and screen readers', () => {
  it.each([
    ['Save', '/settings/filetypes', () => screen.getByRole('button', { name: 'Save' })],
    ['the verify box', '/settings/verify_size', () => within(card('Verify uploads (HEAD)')).getByRole('checkbox')],
  ])('gives the focus back to %s once its write has answered', async (_title, path, control) => {
    let answer!: () => void;
    const service = settingsService().on('POST', path, () => new Promise<Response>((resolve) => (answer = () => resolve(json({ ok: true })))));
    await showScreen(service);
    onTestFinished(dropFocusOnDisable());
    const pressed = control();
    await userEvent.click(pressed);
    await waitFor(() => expect(answer).toBeTypeOf('function'));
    expect(document.activeElement).toBe(document.body);
    await act(async () => answer());
    await waitFor(() => expect(document.activeElement).toBe(pressed));
  });

  it('announces the saved notice and the policy status from regions that are there before them', async () => {
    const service = settingsService()
      .on('POST', '/settings/filetypes', json({ ok: true }))
      .on('POST', '/settings/restore_conflict', json({ ok: true }));
    await showScreen(service);
    const regions = screen.getAllByRole('status');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    const notice = await screen.findByText('✓ File types saved');
    fireEvent.change(screen.getByRole('combobox', { name: 'Default Restore Conflict Policy' }), { target: { value: 'skip' } });
    const saved = await screen.findByText('Saved');
    for (const shown of [notice, saved]) {
      expect(regions.some((region) => region.contains(shown))).toBe(true);
    }
    // Only what changed: not the button, whose text goes "Saving…" and back.
    expect(regions.some((region) => region.contains(screen.getByRole('button', { name: 'Save' })))).toBe(false);
  });
});
