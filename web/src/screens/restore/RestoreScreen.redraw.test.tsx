import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { disk } from '../../restoreRun/testing/fakeDisk';
import { CloudTreeBox } from '../../cloudTree/CloudTreeBox';
import { fakeService, json, text, type FakeService } from '../../test/fakeService';
import { fakeShell } from '../../test/fakeShell';
import { pageRestoreJobs } from '../../restoreRun/restoreJob';
import { RestoreScreen } from './RestoreScreen';

vi.mock('@webshell/api/fs', async () => (await import('../../restoreRun/testing/fakeDisk')).fsModule);
vi.mock('@webshell/api/path', async () => (await import('../../restoreRun/testing/fakeDisk')).pathModule);
// The tree box is drawn with its card: the count of its draws tells how often the tree was drawn.
vi.mock('../../cloudTree/CloudTreeBox', async (original) => {
  const real = await original<typeof import('../../cloudTree/CloudTreeBox')>();
  return { ...real, CloudTreeBox: vi.fn(real.CloudTreeBox) };
});

const level = (prefix: string) => `/restore/tree?${new URLSearchParams([['user_id', '42'], ['prefix', prefix]]).toString()}`;
const FILES = Array.from({ length: 20 }, (_, i) => `user_42/sources/a/f${i}.txt`);

let service: FakeService;
beforeEach(() => {
  disk.reset();
  disk.dir('/restore');
  service = fakeService();
  fakeShell().answer('plugin:dialog|open', () => '/restore');
  service
    .on('GET', '/v2/user/me', json({ user_id: 42 }))
    .on('GET', '/restore/running', json({ ok: true, job: null }))
    .on('GET', '/settings/restore_conflict', json({ policy: 'unique' }))
    .on('GET', level(''), json({ items: [{ name: 'sources', is_dir: true }] }))
    .on('GET', level('sources'), json({ items: [{ name: 'a', is_dir: true }] }))
    .on('GET', level('sources/a'), json({ items: FILES.map((f) => ({ name: f.split('/').pop(), is_dir: false })) }))
    .on('POST', '/restore/plan', json({ files: FILES, counts: { files: FILES.length }, bytes: { selected: 20 } }))
    .on('GET', '/dirs', json([]))
    .on('POST', '/restore/begin', json({ ok: true, job_id: 'job-1' }))
    .on('GET', '/restore/download', text('x'))
    .on('POST', '/restore/item/done', json({ ok: true }))
    .on('POST', '/restore/finish', json({ ok: true }));
});
afterEach(async () => {
  pageRestoreJobs.live?.runner.cancel();
  await waitFor(() => expect(pageRestoreJobs.busy).toBe(false));
});

// The whole road from the tree to a finished run of 20 files: a second here, several when loaded.
it('a run redraws the progress card, not the cloud tree', async () => {
  const user = userEvent.setup();
  render(<RestoreScreen />);
  await user.click(await screen.findByRole('button', { name: '📁 sources' }));
  await user.click(document.getElementById('restore-chk-_user_42_sources_a_') as HTMLInputElement);
  await user.click(screen.getByRole('button', { name: 'Plan' }));
  await screen.findByText('Files in plan:');
  await user.click(screen.getByRole('button', { name: 'Restore to…' }));
  await screen.findByText('→ /restore');
  await user.click(screen.getByRole('button', { name: 'Start Restore' }));

  vi.mocked(CloudTreeBox).mockClear();
  await user.click(screen.getByRole('button', { name: 'Yes, restore' }));
  await screen.findByText('State: done');
  expect(disk.files()).toHaveLength(FILES.length);
  expect(screen.getByText(/^Overall:/).textContent).toBe('Overall: 100% • — (20/20)');
  expect(CloudTreeBox).not.toHaveBeenCalled();
}, 15_000);
