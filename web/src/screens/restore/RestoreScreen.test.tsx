import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { disk } from '../../restoreRun/testing/fakeDisk';
import { fakeService, json, status, text, type FakeService, type RecordedRequest, type Reply } from '../../test/fakeService';
import { fakeShell, type FakeShell } from '../../test/fakeShell';
import { RestoreScreen } from './RestoreScreen';
import { pageRestoreJobs } from '../../restoreRun/restoreJob';
import { clearLogRing, recentLogLines } from '../../shared/logRing';
import { dropFocusOnDisable } from '../../test/dropFocusOnDisable';

vi.mock('@webshell/api/fs', async () => (await import('../../restoreRun/testing/fakeDisk')).fsModule);
vi.mock('@webshell/api/path', async () => (await import('../../restoreRun/testing/fakeDisk')).pathModule);

const level = (prefix: string) => `/restore/tree?${new URLSearchParams([['user_id', '42'], ['prefix', prefix]]).toString()}`;
const X = 'user_42/sources/a/x.txt';
const Y = 'user_42/sources/a/y.txt';
const Z = 'user_42/sources/a/z.txt';
const KiB = (n: number) => 'k'.repeat(n * 1024);

let service: FakeService;
let shell: FakeShell;
let alerts: ReturnType<typeof vi.spyOn>;
let picked: string | null;

interface Opening {
  running?: Reply;
  policy?: Reply;
  tree?: boolean;
  userMe?: Reply;
}

function openService({ running = json({ ok: true, job: null }), policy = json({ policy: 'unique' }), tree = true, userMe = json({ user_id: 42 }) }: Opening = {}) {
  service.on('GET', '/v2/user/me', userMe).on('GET', '/restore/running', running).on('GET', '/settings/restore_conflict', policy);
  if (!tree) service.on('GET', level(''), json({ items: [] }));
  else {
    service
      .on('GET', level(''), json({ items: [{ name: 'sources', is_dir: true }] }))
      .on('GET', level('sources'), json({ items: [{ name: 'a', is_dir: true }] }))
      .on('GET', level('sources/a'), json({ items: [{ name: 'x.txt', is_dir: false }, { name: 'y.txt', is_dir: false }] }));
  }
}

const twoFilePlan = {
  files: [X, Y],
  per_file_bytes: { [X]: 1536, [Y]: 1536 },
  counts: { files: 2 },
  bytes: { selected: 3072 },
};

const threeFilePlan = { files: [X, Y, Z], counts: { files: 3 }, bytes: { selected: 9 } };

beforeEach(() => {
  disk.reset();
  disk.dir('/restore');
  localStorage.clear();
  service = fakeService();
  shell = fakeShell();
  picked = '/restore';
  shell.answer('plugin:dialog|open', () => picked);
  alerts = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
});
// A run outlives its screen, so each test must let its runs end before the next one starts.
afterEach(async () => {
  alerts.mockRestore();
  // A test that failed midway may leave its run going; stop it so the next test starts clean.
  pageRestoreJobs.live?.runner.cancel();
  await waitFor(() => expect(pageRestoreJobs.busy).toBe(false));
});

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const bodies = (method: string, path: string) => service.requestsTo(method, path).map((r) => JSON.parse(r.body ?? 'null'));

async function selectFolderA(user: ReturnType<typeof userEvent.setup>) {
  await user.click(await screen.findByRole('button', { name: '📁 sources' }));
  await user.click((document.getElementById('restore-chk-_user_42_sources_a_') as HTMLInputElement));
}

async function planAndPick(user: ReturnType<typeof userEvent.setup>, plan: unknown = twoFilePlan) {
  service.on('POST', '/restore/plan', json(plan)).on('GET', '/dirs', json([]));
  await selectFolderA(user);
  await user.click(button('Plan'));
  await screen.findByText('Files in plan:');
  await user.click(button('Restore to…'));
  await screen.findByText('→ /restore');
}

describe('conflict policy', () => {
  it.each([
    ['unique', 'Auto-rename (recommended)', 'Rename (unique)'],
    ['overwrite', 'Overwrite', 'Overwrite'],
    ['skip', 'Skip', 'Skip'],
  ])('the Settings default %s turns on %s and reads %s', async (value, radio, note) => {
    openService({ policy: json({ policy: value }), tree: false });
    render(<RestoreScreen />);
    await waitFor(() => expect((screen.getByRole('radio', { name: radio }) as HTMLInputElement).checked).toBe(true));
    expect(screen.getByText('Default from Settings:', { exact: false }).textContent).toBe(`Default from Settings: ${note}`);
  });

  it('a choice made before the default arrives stays; the note still follows', async () => {
    let answer!: (r: Response) => void;
    openService({ policy: () => new Promise<Response>((r) => (answer = r)), tree: false });
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await user.click(screen.getByRole('radio', { name: 'Skip' }));
    await act(async () => answer(json({ policy: 'overwrite' })));
    await screen.findByText('Overwrite', { selector: 'b' });
    expect((screen.getByRole('radio', { name: 'Skip' }) as HTMLInputElement).checked).toBe(true);
  });

  it('a failed read keeps "rename" and "Rename (unique)"', async () => {
    openService({ policy: 'refuse', tree: false });
    render(<RestoreScreen />);
    await waitFor(() => expect(service.requestsTo('GET', '/settings/restore_conflict')).toHaveLength(1));
    expect((screen.getByRole('radio', { name: 'Auto-rename (recommended)' }) as HTMLInputElement).checked).toBe(true);
    screen.getByText('Rename (unique)');
  });
});

describe('the cloud tree box', () => {
  // Selectors of the rules the document applies, read from its style sheets.
  const appliedSelectors = () =>
    [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules].map((rule) => (rule as CSSStyleRule).selectorText));

  it('keeps its horizontal scroll bar visible by rules the screen puts in the document while it shows', () => {
    openService({ tree: false });
    const view = render(<RestoreScreen />);
    expect(screen.getByTestId('cloud-tree-box').classList.contains('ql-scroll-x')).toBe(true);
    expect(appliedSelectors()).toEqual(
      expect.arrayContaining([
        '.ql-scroll-x',
        '.ql-scroll-x::-webkit-scrollbar',
        '.ql-scroll-x::-webkit-scrollbar-thumb',
        '.ql-scroll-x::-webkit-scrollbar-track',
      ]),
    );
    view.unmount();
    expect(appliedSelectors().filter((selector) => selector?.startsWith('.ql-scroll-x'))).toEqual([]);
  });
});

describe('choosing the destination', () => {
  const OVERLAP =
    'You can’t restore into a folder that is being backed up.\n\nChoose a different folder that is NOT one of your watched folders.';

  it.each([
    ['C:\\Photos', 'C:/Photos'],
    ['C:\\Photos\\2019', 'C:/Photos'],
    ['C:\\', 'C:/Photos'],
    ['c:\\photos\\x', 'C:/Photos'],
    ['\\\\nas\\share\\backup\\x', '\\\\NAS\\share\\Backup'],
  ])('refuses %s under the watched folder %s', async (choice, watched) => {
    openService({ tree: false });
    service.on('GET', '/dirs', json([{ path: '', recursive: true }, { path: watched, recursive: true }]));
    picked = choice;
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await user.click(button('Restore to…'));
    await waitFor(() => expect(alerts).toHaveBeenCalledWith(OVERLAP));
    expect(shell.calls('allow_restore_base')).toEqual([]);
    screen.getByText('No folder selected');
  });

  it('takes D:\\Restore as the picker gave it, after allowing it', async () => {
    openService({ tree: false });
    service.on('GET', '/dirs', json([{ recursive: true }, { path: 'C:/Photos', recursive: true }]));
    picked = 'D:\\Restore';
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await user.click(button('Restore to…'));
    await screen.findByText('→ D:\\Restore');
    expect(shell.calls('allow_restore_base').map((c) => c.args)).toEqual([{ dir: 'D:\\Restore' }]);
    expect(shell.calls('plugin:dialog|open')[0].args).toEqual({ options: { directory: true, multiple: false } });
    expect(alerts).not.toHaveBeenCalled();
  });

  it('lets every folder through when the watched-folder reply is an error record', async () => {
    openService({ tree: false });
    service.on('GET', '/dirs', json({ detail: 'x' }, 500));
    picked = 'C:\\Photos';
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await user.click(button('Restore to…'));
    await screen.findByText('→ C:\\Photos');
  });

  it.each([
    ['the watched-folder request fails', () => service.on('GET', '/dirs', 'refuse')],
    ['the folder cannot be allowed', () => {
      service.on('GET', '/dirs', json([]));
      shell.answer('allow_restore_base', () => {
        throw 'fs_scope allow failed: nope';
      });
    }],
  ])('alerts when %s, keeping the destination', async (_, arrange) => {
    openService({ tree: false });
    arrange();
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await user.click(button('Restore to…'));
    await waitFor(() => expect(alerts).toHaveBeenCalledWith('Could not allow selected folder for restore. Check app permissions.'));
    screen.getByText('No folder selected');
  });

  it('a cancelled picker changes nothing and asks nothing', async () => {
    openService({ tree: false });
    picked = null;
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await user.click(button('Restore to…'));
    await waitFor(() => expect(shell.calls('plugin:dialog|open')).toHaveLength(1));
    expect(service.requestsTo('GET', '/dirs')).toEqual([]);
    screen.getByText('No folder selected');
  });
});

describe('planning and starting', () => {
  it('"Plan" sends the account root name and the keys; the buttons follow the plan and the destination', async () => {
    openService();
    const user = userEvent.setup();
    render(<RestoreScreen />);
    expect(button('Plan').disabled).toBe(true);
    expect(button('Plan').title).toBe('Select something to plan');
    expect(button('Start Restore').title).toBe('Plan first');
    let answer!: (r: Response) => void;
    service.on('POST', '/restore/plan', () => new Promise<Response>((r) => (answer = r)));
    await selectFolderA(user);
    expect(button('Plan').title).toBe('Plan restore');
    await user.click(button('Plan'));
    screen.getByText('Calculating which files need downloading…');
    expect(button('Planning…').disabled).toBe(true);
    expect(button('Start Restore').title).toBe('Please wait — planning…');
    await act(async () => answer(json({ files: [X, Y, Y], counts: { files: 3 }, bytes: { selected: 1536 } })));
    await screen.findByText('Files in plan:');
    expect(bodies('POST', '/restore/plan')).toEqual([{ user_id: 'user_42', items: ['/user_42/sources/a/'], mode: 'auto' }]);
    expect(screen.getByText('Bytes selected:').parentElement?.textContent).toBe('Bytes selected: 1.50 KiB');
    expect(button('Start Restore').title).toBe('Choose destination');
    expect(button('Start Restore').disabled).toBe(true);

    service.on('GET', '/dirs', json([]));
    picked = 'D:\\Restore';
    await user.click(button('Restore to…'));
    await screen.findByText('→ D:\\Restore');
    expect(button('Start Restore').disabled).toBe(false);
    expect(button('Start Restore').title).toBe('Start restore');
    await user.click(button('Start Restore'));
    const confirm = screen.getByText(/^Confirm restore of/);
    expect(confirm.textContent).toBe('Confirm restore of 3 files (~1.50 KiB) to D:\\Restore?');
    await user.click(button('Cancel'));
    expect(screen.queryByText(/^Confirm restore of/)).toBeNull();
  });

  it('a plan reply without files shows zeros, the refusal, and keeps "Start Restore" off; a plan then made clears it', async () => {
    openService();
    const user = userEvent.setup();
    service.on('POST', '/restore/plan', json({ detail: 'no such folder: /user_42/sources/a/' }, 404));
    render(<RestoreScreen />);
    await selectFolderA(user);
    await user.click(button('Plan'));
    await screen.findByText('Files in plan:');
    expect(screen.getByText('Files in plan:').parentElement?.textContent).toBe('Files in plan: 0');
    expect(screen.getByText('Bytes selected:').parentElement?.textContent).toBe('Bytes selected: 0 B');
    expect(button('Start Restore').title).toBe('Plan first');
    expect(screen.getByRole('alert').textContent).toBe('The plan was refused: no such folder: /user_42/sources/a/');
    service.on('POST', '/restore/plan', json(twoFilePlan));
    await user.click(button('Plan'));
    await waitFor(() => expect(screen.getByText('Files in plan:').parentElement?.textContent).toBe('Files in plan: 2'));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('an empty file list: confirming alerts and sends nothing', async () => {
    openService();
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await planAndPick(user, { files: [], counts: { files: 0 } });
    await user.click(button('Start Restore'));
    await user.click(button('Yes, restore'));
    expect(alerts).toHaveBeenCalledWith('Select at least one file or folder to restore.');
    expect(service.requestsTo('POST', '/restore/begin')).toEqual([]);
  });

  it('a begin refused with restore_already_running shows the red box and runs nothing', async () => {
    openService();
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await planAndPick(user);
    const startedAt = '2026-03-01T10:15:30.000Z';
    service.on('POST', '/restore/begin', json({ ok: false, error: 'restore_already_running', running_job: { job_id: 'j0', started_at: startedAt } }));
    await user.click(button('Start Restore'));
    await user.click(button('Yes, restore'));
    await screen.findByText('A restore is already running');
    expect(screen.getByText(new Date(startedAt).toLocaleString(), { selector: 'code' })).toBeTruthy();
    screen.getByText('You must wait for it to finish or let Quillorant resume it.');
    expect(screen.queryByRole('region', { name: 'Progress' })).toBeNull();
    expect(service.requestsTo('GET', '/restore/download')).toEqual([]);
  });

  it('a begin without a text job id starts nothing and says so; the console line reaches the log ring', async () => {
    openService();
    clearLogRing();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await planAndPick(user);
    service.on('POST', '/restore/begin', json({ ok: true, job_id: 7 }));
    await user.click(button('Start Restore'));
    await user.click(button('Yes, restore'));
    await waitFor(() => expect(errors).toHaveBeenCalled());
    expect(String(errors.mock.calls[0][0])).toContain('restoreBegin did not return job_id: {"ok":true,"job_id":7}');
    expect(recentLogLines(200).join('\n')).toMatch(/\[error\] Error: restoreBegin did not return job_id: \{"ok":true,"job_id":7\}/);
    expect(screen.getByRole('alert').textContent).toBe('The restore could not begin: the local service gave no job id');
    expect(screen.queryByRole('region', { name: 'Progress' })).toBeNull();
    errors.mockRestore();
  });

  it.each([
    ['refused with a reason', json({ detail: 'invalid item id: user_42/sources/a/x.txt' }, 400), 'invalid item id: user_42/sources/a/x.txt'],
    ['not answered', 'refuse' as const, 'Failed to fetch'],
  ])('a begin %s says why, runs nothing, and the screen starts the next try', async (_, reply, reason) => {
    openService();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await planAndPick(user);
    service.once('POST', '/restore/begin', reply);
    await user.click(button('Start Restore'));
    await user.click(button('Yes, restore'));
    expect((await screen.findByRole('alert')).textContent).toBe(`The restore could not begin: ${reason}`);
    expect(errors).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('region', { name: 'Progress' })).toBeNull();
    expect(service.requestsTo('GET', '/restore/download')).toEqual([]);

    service.on('POST', '/restore/begin', json({ ok: true, job_id: 'job-9' }));
    service.on('GET', '/restore/download', text('x')).on('POST', '/restore/item/done', json({ ok: true }));
    service.on('POST', '/restore/finish', json({ ok: true }));
    expect(button('Start Restore').disabled).toBe(false);
    await user.click(button('Start Restore'));
    await user.click(button('Yes, restore'));
    await screen.findByText('State: done');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(disk.files()).toEqual(['/restore/a/x.txt', '/restore/a/y.txt']);
    errors.mockRestore();
  });
});

describe('a run', () => {
  function serveDownloads(contents: Record<string, Reply>) {
    service.on('GET', '/restore/download', (request) => {
      const path = new URLSearchParams(request.query).get('path') ?? '';
      const reply = contents[path];
      return typeof reply === 'function' ? reply(request) : (reply as Response);
    });
    service.on('POST', '/restore/item/done', json({ ok: true })).on('POST', '/restore/item/failed', json({ ok: true }));
    service.on('POST', '/restore/finish', json({ ok: true }));
  }

  it('restores, reports under the job id, finishes "completed" and stores the summary', async () => {
    openService();
    disk.file('/restore/a/x.txt', 'old');
    serveDownloads({ [X]: text(KiB(1.5)), [Y]: text(KiB(1.5)) });
    service.on('POST', '/restore/begin', json({ ok: true, job_id: 'job-9' }));
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await planAndPick(user);
    await user.click(button('Start Restore'));
    await user.click(button('Yes, restore'));
    await screen.findByText('State: done');
    const begin = bodies('POST', '/restore/begin')[0];
    expect(begin).toEqual({
      restore_base: '/restore',
      items: [{ id: X, path: X, size: 1536 }, { id: Y, path: Y, size: 1536 }],
      bytes_planned: 3072,
      started_at: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/),
    });
    expect(disk.text('/restore/a/x.txt')).toBe('old');
    expect(disk.text('/restore/a/x_1.txt')).toBe(KiB(1.5));
    expect(disk.text('/restore/a/y.txt')).toBe(KiB(1.5));
    expect(bodies('POST', '/restore/item/done').map((b) => b.job_id)).toEqual(['job-9', 'job-9']);
    expect(bodies('POST', '/restore/finish')).toEqual([{ job_id: 'job-9', status: 'completed', bytes_restored: 3072 }]);
    expect(localStorage.getItem('ql.restore.lastSummaryText')).toBe(
      'Created: 1\nRenamed: 1\nSkipped: 0\nFailed: 0\nBytes: 3.00 KiB / 3.00 KiB',
    );
    expect(localStorage.getItem('ql.restore.lastSummaryAt')).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const progress = within(screen.getByRole('region', { name: 'Progress' }));
    expect(progress.getByText(/^Created:/).textContent).toBe('Created: 1 • Renamed: 1 • Skipped: 0 • Failed: 0');

    // The same plan again at once: the second run counts only its own files and bytes.
    service.on('POST', '/restore/begin', json({ ok: true, job_id: 'job-10' }));
    serveDownloads({ [X]: text('1'), [Y]: text('22') });
    await user.click(button('Start Restore'));
    await user.click(button('Yes, restore'));
    await waitFor(() => expect(bodies('POST', '/restore/finish')).toHaveLength(2));
    expect(bodies('POST', '/restore/finish')[1]).toEqual({ job_id: 'job-10', status: 'completed', bytes_restored: 3 });
    await waitFor(() => expect(localStorage.getItem('ql.restore.lastSummaryText')).toBe('Created: 0\nRenamed: 2\nSkipped: 0\nFailed: 0\nBytes: 3.00 B / 3.00 KiB'));
  });

  it('a run in which every file fails finishes "partial" and stores the failures', async () => {
    openService();
    serveDownloads({ [X]: status(404), [Y]: status(404) });
    service.on('POST', '/restore/begin', json({ ok: true, job_id: 'job-9' }));
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await planAndPick(user);
    await user.click(button('Start Restore'));
    await user.click(button('Yes, restore'));
    await screen.findByText('State: failed');
    expect(bodies('POST', '/restore/finish')).toEqual([{ job_id: 'job-9', status: 'partial', bytes_restored: 0 }]);
    expect(localStorage.getItem('ql.restore.lastSummaryText')).toContain('Failed: 2');
  });

  it('cancel: the file under way ends first, then the finish report and the summary agree with the disk', async () => {
    openService();
    serveDownloads({ [X]: text('12345'), [Y]: 'hang' });
    service.on('POST', '/restore/begin', json({ ok: true, job_id: 'job-9' }));
    let answerDone!: (r: Response) => void;
    service.on('POST', '/restore/item/done', () => new Promise<Response>((r) => (answerDone = r)));
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await planAndPick(user);
    await user.click(button('Start Restore'));
    await user.click(button('Yes, restore'));
    await waitFor(() => expect(service.requestsTo('POST', '/restore/item/done')).toHaveLength(1));
    expect(button('Start Restore').disabled).toBe(true);
    expect(button('Start Restore').title).toBe('Restore in progress');
    const progress = within(screen.getByRole('region', { name: 'Progress' }));
    await user.click(progress.getByRole('button', { name: 'Cancel' }));
    await screen.findByText('State: canceled');
    // x.txt is written and its report not yet answered: it is still under way.
    expect(service.requestsTo('POST', '/restore/finish')).toEqual([]);
    expect(button('Start Restore').disabled).toBe(true);
    await act(async () => answerDone(json({ ok: true })));
    await waitFor(() => expect(bodies('POST', '/restore/finish')).toEqual([{ job_id: 'job-9', status: 'partial', bytes_restored: 5 }]));
    expect(disk.files()).toEqual(['/restore/a/x.txt']);
    expect(progress.getByText(/^Created:/).textContent).toBe('Created: 1 • Renamed: 0 • Skipped: 0 • Failed: 0');
    expect(progress.getAllByRole('row').map((row) => row.textContent)).toEqual(['#FileStatusError', '1x.txtdone', '2y.txtskipped']);
    expect(service.requestsTo('GET', '/restore/download')).toHaveLength(1);
    await waitFor(() => expect(button('Start Restore').disabled).toBe(false));
  });

  it('leaving during a run and coming back: the card follows the run, "Resume restore" takes it back, Cancel ends it once', async () => {
    openService();
    const gates = new Map<string, () => void>();
    const held = (body: string) => (request: RecordedRequest) =>
      new Promise<Response>((resolve, reject) => {
        gates.set(body, () => resolve(text(body)));
        request.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      });
    serveDownloads({ [X]: text('xx'), [Y]: held('yyy'), [Z]: held('zzzz') });
    service.on('POST', '/restore/begin', json({ ok: true, job_id: 'job-9' }));
    service.on('POST', '/restore/plan', json(threeFilePlan)).on('GET', '/dirs', json([]));
    const user = userEvent.setup();
    const first = render(<RestoreScreen />);
    await selectFolderA(user);
    await user.click(button('Plan'));
    await user.click(await screen.findByRole('button', { name: 'Restore to…' }));
    await screen.findByText('→ /restore');
    await user.click(button('Start Restore'));
    await user.click(button('Yes, restore'));
    await waitFor(() => expect(gates.has('yyy')).toBe(true));
    first.unmount();

    service.on('GET', '/restore/running', json({ ok: true, job: { id: 'job-9', restore_base: '/restore', started_at: 'T', items_planned: 3, items_restored: 0 } }));
    render(<RestoreScreen />);
    const card = within(await screen.findByRole('region', { name: 'Interrupted restore' }));
    expect(card.getByText(/Files restored so far/).textContent).toContain('Files restored so far: 1 / 3');
    screen.getByText('No folder selected');
    expect(screen.queryByRole('region', { name: 'Progress' })).toBeNull();
    await act(async () => gates.get('yyy')?.());
    await waitFor(() => expect(card.getByText(/Files restored so far/).textContent).toContain('Files restored so far: 2 / 3'));
    await waitFor(() => expect(gates.has('zzzz')).toBe(true));

    await user.click(card.getByRole('button', { name: 'Resume restore' }));
    const progress = within(await screen.findByRole('region', { name: 'Progress' }));
    progress.getByText('State: running');
    screen.getByText('→ /restore');
    expect(card.getByRole('button', { name: 'Resume restore' })).toHaveProperty('disabled', true);
    await user.click(progress.getByRole('button', { name: 'Cancel' }));
    await screen.findByText('State: canceled');
    await waitFor(() => expect(bodies('POST', '/restore/finish')).toEqual([{ job_id: 'job-9', status: 'partial', bytes_restored: 5 }]));
    expect(progress.getByText(/^Created:/).textContent).toBe('Created: 2 • Renamed: 0 • Skipped: 0 • Failed: 0');
    await waitFor(() => expect(screen.queryByRole('region', { name: 'Interrupted restore' })).toBeNull());
    expect(service.requestsTo('GET', '/restore/items/pending')).toEqual([]);
    expect(service.requestsTo('GET', '/restore/download')).toHaveLength(3);
    expect(disk.files()).toEqual(['/restore/a/x.txt', '/restore/a/y.txt']);
  });

  it('a run that ends while no screen shows it sends no finish report; the next visit offers its job', async () => {
    openService();
    let releaseY!: () => void;
    const yGate = new Promise<void>((r) => (releaseY = r));
    serveDownloads({ [X]: text('xx'), [Y]: async () => (await yGate, text('yyy')) });
    service.on('POST', '/restore/begin', json({ ok: true, job_id: 'job-9' }));
    const user = userEvent.setup();
    const first = render(<RestoreScreen />);
    await planAndPick(user);
    await user.click(button('Start Restore'));
    await user.click(button('Yes, restore'));
    await waitFor(() => expect(service.requestsTo('GET', '/restore/download')).toHaveLength(2));
    first.unmount();
    await act(async () => releaseY());
    await waitFor(() => expect(pageRestoreJobs.busy).toBe(false));
    expect(disk.text('/restore/a/y.txt')).toBe('yyy');
    expect(service.requestsTo('POST', '/restore/finish')).toEqual([]);
    expect(localStorage.getItem('ql.restore.lastSummaryText')).toBeNull();

    service.on('GET', '/restore/running', json({ ok: true, job: { id: 'job-9', restore_base: '/restore', started_at: 'T', items_planned: 2, items_restored: 2 } }));
    render(<RestoreScreen />);
    const card = within(await screen.findByRole('region', { name: 'Interrupted restore' }));
    card.getByText(/Files restored so far: 2 \/ 2/);
  });

  it('a visit while the left visit’s begin is under way offers no stale card; its run then shows as itself', async () => {
    openService();
    let answerBegin!: (r: Response) => void;
    service.on('POST', '/restore/begin', () => new Promise<Response>((r) => (answerBegin = r)));
    serveDownloads({ [X]: text('x'), [Y]: 'hang' });
    const user = userEvent.setup();
    const first = render(<RestoreScreen />);
    await planAndPick(user);
    await user.click(button('Start Restore'));
    await user.click(button('Yes, restore'));
    await waitFor(() => expect(service.requestsTo('POST', '/restore/begin')).toHaveLength(1));
    first.unmount();
    cleanup();

    service.on('GET', '/restore/running', json({ ok: true, job: { id: 'job-9', restore_base: '/restore', started_at: 'T', items_planned: 2, items_restored: 0 } }));
    render(<RestoreScreen />);
    await waitFor(() => expect(service.requestsTo('GET', '/restore/running')).toHaveLength(2));
    await screen.findByRole('button', { name: '📁 sources' });
    expect(screen.queryByRole('region', { name: 'Interrupted restore' })).toBeNull();
    await act(async () => answerBegin(json({ ok: true, job_id: 'job-9' })));
    const card = within(await screen.findByRole('region', { name: 'Interrupted restore' }));
    await waitFor(() => expect(card.getByText(/Files restored so far/).textContent).toContain('1 / 2'));
    expect(button('Start Restore').disabled).toBe(true);
    await user.click(card.getByRole('button', { name: 'Abandon restore' }));
    await waitFor(() => expect(screen.queryByRole('region', { name: 'Interrupted restore' })).toBeNull());
    expect(bodies('POST', '/restore/finish')).toEqual([expect.objectContaining({ job_id: 'job-9', status: 'partial', items_restored: 1, items_failed: 1 })]);
  });

  it('failures that cannot be reported count in the summary, and the job left open is offered at once', async () => {
    openService();
    serveDownloads({ [X]: text('xx'), [Y]: status(404) });
    service.on('POST', '/restore/item/failed', status(503));
    service.on('POST', '/restore/begin', json({ ok: true, job_id: 'job-9' }));
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await planAndPick(user);
    service.on('GET', '/restore/running', json({ ok: true, job: { id: 'job-9', restore_base: '/restore', started_at: 'T', items_planned: 2, items_restored: 1 } }));
    await user.click(button('Start Restore'));
    await user.click(button('Yes, restore'));
    await screen.findByText('State: failed');
    const progress = within(screen.getByRole('region', { name: 'Progress' }));
    expect(progress.getByText(/^Created:/).textContent).toBe('Created: 1 • Renamed: 0 • Skipped: 0 • Failed: 1');
    expect(localStorage.getItem('ql.restore.lastSummaryText')).toContain('Failed: 1');
    await screen.findByText('An interrupted restore is still running');
    expect(service.requestsTo('POST', '/restore/finish')).toEqual([]);
  });
});

// The web view leaves the focus on the page body when the focused control turns off or goes;
// the screen puts it where the user's work goes on.
describe('where the keyboard focus goes', () => {
  beforeEach(() => onTestFinished(dropFocusOnDisable()));
  const focusedText = () => document.activeElement?.textContent;

  it.each([
    ['with a destination chosen: on "Start Restore"', true, 'Start Restore'],
    ['without a destination: on "Plan" again', false, 'Plan'],
  ])('"Plan" pressed with Enter: on the planning note while it plans, then %s', async (_title, withDestination, after) => {
    openService();
    let answer!: (r: Response) => void;
    service.on('POST', '/restore/plan', () => new Promise<Response>((r) => (answer = r))).on('GET', '/dirs', json([]));
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await selectFolderA(user);
    if (withDestination) {
      await user.click(button('Restore to…'));
      await screen.findByText('→ /restore');
    }
    button('Plan').focus();
    await user.keyboard('{Enter}');
    await waitFor(() => expect(focusedText()).toBe('Calculating which files need downloading…'));
    await act(async () => answer(json(twoFilePlan)));
    await screen.findByText('Files in plan:');
    await waitFor(() => expect(focusedText()).toBe(after));
  });

  it('the confirm box opens on "Cancel"; closed, it gives the focus back to "Start Restore", which has it again once the run it started has ended', async () => {
    openService();
    let download!: (r: Response) => void;
    service.on('GET', '/restore/download', () => new Promise<Response>((r) => (download = r)));
    service.on('POST', '/restore/item/done', json({ ok: true })).on('POST', '/restore/finish', json({ ok: true }));
    service.on('POST', '/restore/begin', json({ ok: true, job_id: 'job-1' }));
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await planAndPick(user, { files: [X], counts: { files: 1 }, bytes: { selected: 1 } });
    button('Start Restore').focus();
    await user.keyboard('{Enter}');
    expect(focusedText()).toBe('Cancel');
    await user.keyboard('{Enter}');
    expect(screen.queryByRole('button', { name: 'Yes, restore' })).toBeNull();
    expect(focusedText()).toBe('Start Restore');

    await user.keyboard('{Enter}');
    await user.keyboard('{Shift>}{Tab}{/Shift}');
    expect(focusedText()).toBe('Yes, restore');
    await user.keyboard('{Enter}');
    // While the run keeps "Start Restore" off, its card's heading has the focus.
    await waitFor(() => expect(document.activeElement?.tagName).toBe('H2'));
    expect(focusedText()).toBe('Progress');
    await waitFor(() => expect(download).toBeTypeOf('function'));
    await act(async () => download(text('1')));
    await screen.findByText('State: done');
    await waitFor(() => expect(focusedText()).toBe('Start Restore'));
  });
});

describe('interrupted job', () => {
  const job = {
    id: 'job-3',
    restore_base: '/restore',
    started_at: '2026-03-01T10:15:30.000Z',
    items_planned: 10,
    items_restored: 4,
    bytes_planned: 1000,
    bytes_restored: 400,
  };

  it('shows the counts, disables planning, and "Abandon restore" closes the job as partial', async () => {
    openService({ running: json({ ok: true, job }) });
    service.on('POST', '/restore/finish', json({ ok: true }));
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await screen.findByText('An interrupted restore is still running');
    const card = within(screen.getByRole('region', { name: 'Interrupted restore' }));
    expect(card.getByText(/Files restored so far/).textContent).toContain('Files restored so far: 4 / 10');
    expect(card.getByText(/Started:/).textContent).toContain(`Started: ${new Date(job.started_at).toLocaleString()}`);
    await selectFolderA(user);
    expect(button('Plan').disabled).toBe(true);
    await user.click(card.getByRole('button', { name: 'Abandon restore' }));
    await waitFor(() => expect(screen.queryByText('An interrupted restore is still running')).toBeNull());
    expect(service.requestsTo('POST', '/restore/finish')[0].body).toBe(
      '{"job_id":"job-3","status":"partial","items_planned":10,"items_restored":4,"items_failed":6,"bytes_planned":1000,"bytes_restored":400,"started_at":"2026-03-01T10:15:30.000Z"}',
    );
    expect(button('Plan').disabled).toBe(false);
  });

  it('a failing abandon keeps the card and logs to the log ring', async () => {
    openService({ running: json({ ok: true, job }) });
    clearLogRing();
    service.on('POST', '/restore/finish', text('not json', 500));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await user.click(await screen.findByRole('button', { name: 'Abandon restore' }));
    await waitFor(() => expect(errors).toHaveBeenCalled());
    screen.getByText('An interrupted restore is still running');
    expect(recentLogLines(200).some((line) => line.includes('[error] restoreFinish failed:'))).toBe(true);
    errors.mockRestore();
  });

  it('"Resume restore" runs the pending items under the job id, with no begin, no watched-folder check', async () => {
    openService({ running: json({ ok: true, job }) });
    service.on('GET', '/restore/items/pending', json({ ok: true, items: [{ item_id: X, size: 2 }, { item_id: Y, size: null }] }));
    service.on('GET', '/restore/download', text('zz'));
    service.on('POST', '/restore/item/done', json({ ok: true })).on('POST', '/restore/finish', json({ ok: true }));
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await screen.findByRole('button', { name: '📁 sources' });
    await user.click(await screen.findByRole('button', { name: 'Resume restore' }));
    await screen.findByText('State: done');
    expect(shell.calls('allow_restore_base').map((c) => c.args)).toEqual([{ dir: '/restore' }]);
    expect(service.requests.find((r) => r.pathname === '/restore/items/pending')?.path).toBe('/restore/items/pending?job_id=job-3');
    screen.getByText('→ /restore');
    expect(disk.files()).toEqual(['/restore/a/x.txt', '/restore/a/y.txt']);
    expect(bodies('POST', '/restore/item/done').map((b) => b.job_id)).toEqual(['job-3', 'job-3']);
    expect(bodies('POST', '/restore/finish')).toEqual([{ job_id: 'job-3', status: 'completed', bytes_restored: 4 }]);
    expect(service.requestsTo('POST', '/restore/begin')).toEqual([]);
    expect(service.requestsTo('GET', '/dirs')).toEqual([]);
    expect(screen.queryByText('An interrupted restore is still running')).toBeNull();
  });

  it('during the resumed run "Resume restore" is off; "Abandon restore" cancels the run first and closes the job once', async () => {
    openService({ running: json({ ok: true, job }) });
    service.on('GET', '/restore/items/pending', json({ ok: true, items: [{ item_id: X, size: 2 }, { item_id: Y, size: 2 }] }));
    service.on('GET', '/restore/download', 'hang').on('POST', '/restore/finish', json({ ok: true }));
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await user.click(await screen.findByRole('button', { name: 'Resume restore' }));
    await screen.findByText('State: running');
    expect(button('Resume restore').disabled).toBe(true);
    await user.click(button('Resume restore'));
    expect(service.requestsTo('GET', '/restore/items/pending')).toHaveLength(1);
    await user.click(button('Abandon restore'));
    await screen.findByText('State: canceled');
    await waitFor(() => expect(screen.queryByText('An interrupted restore is still running')).toBeNull());
    expect(service.requestsTo('POST', '/restore/finish').map((r) => r.body)).toEqual([
      '{"job_id":"job-3","status":"partial","items_planned":10,"items_restored":4,"items_failed":6,"bytes_planned":1000,"bytes_restored":400,"started_at":"2026-03-01T10:15:30.000Z"}',
    ]);
    expect(service.requestsTo('GET', '/restore/download')).toHaveLength(1);
  });

  it.each([
    ['the tree has loaded', () => undefined],
    ['the user id is known', () => service.on('GET', '/v2/user/me', 'hang')],
  ])('"Resume restore" before %s places files under the restore folder itself', async (_, holdBack) => {
    openService({ running: json({ ok: true, job }), tree: false });
    service.on('GET', level(''), 'hang');
    holdBack();
    service.on('GET', '/restore/items/pending', json({ ok: true, items: [{ item_id: 'user_42/sources/p/q.txt', size: 1 }] }));
    service.on('GET', '/restore/download', text('q'));
    service.on('POST', '/restore/item/done', json({ ok: true })).on('POST', '/restore/finish', json({ ok: true }));
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await user.click(await screen.findByRole('button', { name: 'Resume restore' }));
    await screen.findByText('State: done');
    expect(disk.files()).toEqual(['/restore/p/q.txt']);
    expect(bodies('POST', '/restore/finish')).toEqual([{ job_id: 'job-3', status: 'completed', bytes_restored: 1 }]);
  });

  it('a pending list that cannot be read says why and keeps the card', async () => {
    openService({ running: json({ ok: true, job }) });
    service.on('GET', '/restore/items/pending', 'refuse');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await user.click(await screen.findByRole('button', { name: 'Resume restore' }));
    expect((await screen.findByRole('alert')).textContent).toBe('The restore could not resume: Failed to fetch');
    expect(errors).toHaveBeenCalledWith('restorePendingItems failed:', expect.any(TypeError));
    screen.getByText('An interrupted restore is still running');
    expect(button('Resume restore').disabled).toBe(false);
    errors.mockRestore();
  });

  it.each([
    ['an empty list', json({ ok: true, items: [] })],
    ['a refusal', json({ ok: false, items: [{ item_id: X, size: 1 }] })],
  ])('a pending reply with %s alerts and clears the card for this visit', async (_, reply) => {
    openService({ running: json({ ok: true, job }) });
    service.on('GET', '/restore/items/pending', reply);
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await user.click(await screen.findByRole('button', { name: 'Resume restore' }));
    await waitFor(() => expect(alerts).toHaveBeenCalledWith('No pending items to resume.'));
    expect(screen.queryByText('An interrupted restore is still running')).toBeNull();
    expect(service.requestsTo('POST', '/restore/finish')).toEqual([]);
  });

  it.each([
    ['no restore folder', { ...job, restore_base: '' }, 'Restore location is missing. Please choose a restore folder.'],
    ['a folder that cannot be allowed', job, 'Could not re-authorize restore folder. Please reselect it.'],
  ])('a job with %s alerts and keeps the card', async (_, theJob, message) => {
    openService({ running: json({ ok: true, job: theJob }) });
    shell.answer('allow_restore_base', () => {
      throw 'fs_scope allow failed: denied';
    });
    const user = userEvent.setup();
    render(<RestoreScreen />);
    await user.click(await screen.findByRole('button', { name: 'Resume restore' }));
    await waitFor(() => expect(alerts).toHaveBeenCalledWith(message));
    screen.getByText('An interrupted restore is still running');
    screen.getByText('No folder selected');
  });

  it('no card when the running check fails or reports no job', async () => {
    openService({ running: json({ ok: false, job }) });
    render(<RestoreScreen />);
    await waitFor(() => expect(service.requestsTo('GET', '/restore/running')).toHaveLength(1));
    await screen.findByRole('button', { name: '📁 sources' });
    expect(screen.queryByText('An interrupted restore is still running')).toBeNull();
  });
});
