import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { RestoreProgressPanel } from './RestoreProgressPanel';
import { useRestoreRunner } from './useRestoreRunner';
import type { RestoreRunner } from './RestoreRunner';
import type { RestoreItem, RestoreSummary, WorkerOutcome } from './types';

function steppedWorker() {
  const calls: { resolve: (o: WorkerOutcome) => void; reject: (e: unknown) => void }[] = [];
  const worker = () => new Promise<WorkerOutcome>((resolve, reject) => calls.push({ resolve, reject }));
  return { calls, worker };
}

let runner: RestoreRunner;
function Harness({ rows, summary = null }: { rows: RestoreItem[]; summary?: RestoreSummary | null }) {
  runner = useRestoreRunner();
  return (
    <RestoreProgressPanel
      state={runner.state}
      perFile={runner.perFile}
      totals={runner.totals}
      currentId={runner.currentId}
      rows={rows}
      onCancel={runner.cancel}
      summary={summary}
    />
  );
}

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));
const statusCells = () => screen.getAllByRole('row').slice(1).map((row) => within(row).getAllByRole('cell')[2].textContent);
const errorCells = () => screen.getAllByRole('row').slice(1).map((row) => within(row).getAllByRole('cell')[3].textContent);
const overallBar = () => screen.getByRole('progressbar', { name: 'Overall progress' });

describe('RestoreProgressPanel', () => {
  const rows: RestoreItem[] = [
    { id: 'a', name: 'a.jpg', size: 1024 },
    { id: 'b', name: 'b.jpg', size: 2048 },
    { id: 'c', name: 'c.jpg', size: 1024 },
    { id: 'd', name: 'd.jpg', size: 1024 },
  ];

  it('keeps running through a failed file, then cancel during a later file skips the rest', async () => {
    const user = userEvent.setup();
    render(<Harness rows={rows} />);
    const { calls, worker } = steppedWorker();
    let run!: Promise<void>;
    act(() => {
      run = runner.start(rows, worker);
    });
    expect(statusCells()).toEqual(['running', 'queued', 'queued', 'queued']);
    screen.getByText('Current: a.jpg');
    screen.getByText('0.00 B / 1.00 KB (0%)');
    await act(async () => calls[0].reject(new Error('disk full')));
    await flush();
    expect(errorCells()[0]).toBe('disk full');
    screen.getByText('State: running');
    screen.getByText('Current: b.jpg');
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    expect((cancel as HTMLButtonElement).disabled).toBe(false);
    expect(cancel.getAttribute('title')).toBe('Cancel this restore');

    await user.click(cancel);
    screen.getByText('State: canceled');
    expect((cancel as HTMLButtonElement).disabled).toBe(true);
    expect(cancel.getAttribute('title')).toBe('No restore in progress');
    expect(screen.queryByText(/^Current:/)).toBeNull();
    await act(async () => calls[1].reject(new Error('aborted')));
    await act(() => run);
    expect(statusCells()).toEqual(['failed', 'canceled', 'skipped', 'skipped']);
    expect(errorCells()).toEqual(['disk full', 'Canceled', '', '']);
    expect(calls).toHaveLength(2);
  });

  it('shows the byte totals and the rounded overall share', async () => {
    render(<Harness rows={rows} />);
    await act(() => runner.start(rows.slice(0, 2), async () => 'done'));
    screen.getByText('Overall: 100% • 3.00 KB / 3.00 KB (2/2)');
    expect(overallBar().getAttribute('aria-valuenow')).toBe('100');
  });

  it('without sizes follows the count, shows "—" and "Working…"', async () => {
    const unsized: RestoreItem[] = ['1', '2', '3', '4', '5', '6', '7', '8'].map((id) => ({ id, name: id, size: null }));
    render(<Harness rows={unsized} />);
    const { calls, worker } = steppedWorker();
    act(() => {
      void runner.start(unsized, worker);
    });
    await act(async () => calls[0].resolve('done'));
    await flush();
    // 1 of 8 is 12.5 %: the half goes up.
    screen.getByText('Overall: 13% • — (1/8)');
    screen.getByText('Working…');
    expect(screen.queryByRole('progressbar', { name: 'Current file progress' })).toBeNull();
  });

  it('a file of size 0 shows "Working…" while it runs', () => {
    const zero = [{ id: 'z', name: 'empty.txt', size: 0 }];
    render(<Harness rows={zero} />);
    act(() => {
      void runner.start(zero, () => new Promise<WorkerOutcome>(() => undefined));
    });
    screen.getByText('Working…');
    screen.getByText('Overall: 0% • — (0/1)');
  });

  it('rows with one id show the same status', async () => {
    const shared = [
      { id: 's', name: 'one', size: 1 },
      { id: 's', name: 'two', size: 1 },
    ];
    render(<Harness rows={shared} />);
    await act(() => runner.start(shared, async () => 'skipped'));
    expect(statusCells()).toEqual(['skipped', 'skipped']);
    screen.getByText(/\(0\/1\)$/);
  });

  it('shows the summary counts, and the bytes line only with planned bytes', () => {
    const summary = { created: 3, renamed: 1, skipped: 0, failed: 2, totalPlanned: 3840, totalRestored: 1536 };
    const { rerender, container } = render(<Harness rows={[]} summary={summary} />);
    expect(container.textContent).toContain('Created: 3 • Renamed: 1 • Skipped: 0 • Failed: 2');
    expect(container.textContent).toContain('Bytes: 1.50 KB / 3.75 KB');
    rerender(<Harness rows={[]} summary={{ ...summary, totalPlanned: 0 }} />);
    expect(container.textContent).not.toContain('Bytes:');
    screen.getByText('State: idle');
  });
});
