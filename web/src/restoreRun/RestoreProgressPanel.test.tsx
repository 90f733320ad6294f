import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Profiler } from 'react';
import { RestoreProgressPanel, RunnerProgressPanel } from './RestoreProgressPanel';
import { RestoreRunner, computeTotals } from './RestoreRunner';
import { REDRAW_INTERVAL_MS, useRestoreRunner } from './useRestoreRunner';
import type { FileRunState, RestoreItem, RestoreSummary, WorkerOutcome } from './types';

function steppedWorker() {
  const calls: { resolve: (o: WorkerOutcome) => void; reject: (e: unknown) => void }[] = [];
  const worker = () => new Promise<WorkerOutcome>((resolve, reject) => calls.push({ resolve, reject }));
  return { calls, worker };
}

let runner: RestoreRunner;

// jsdom lays nothing out: a test gives the boxes' heights, for itself alone.
function boxHeights(content: number, view: number) {
  const spies = [
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockReturnValue(content),
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(view),
  ];
  onTestFinished(() => spies.forEach((spy) => spy.mockRestore()));
}

function Harness({ rows, summary = null }: { rows: RestoreItem[]; summary?: RestoreSummary | null }) {
  runner = useRestoreRunner();
  return <RunnerProgressPanel runner={runner} rows={rows} summary={summary} />;
}

// Waits for the next animation frame, when the card draws what the runner did since the last.
const frame = () => act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));
// Waits out the least time between two redraws of a run in progress, and the frame after it.
const flush = async () => {
  await act(() => new Promise((r) => setTimeout(r, REDRAW_INTERVAL_MS)));
  await frame();
};
// The file rows as the table exposes them, and a column of theirs. One query by role for all the
// rows: a query per row weighs every cell's styles again, dear on a table of a hundred rows.
const fileRows = () => screen.getAllByRole('row').slice(1) as HTMLTableRowElement[];
const column = (index: number) => fileRows().map((row) => row.cells[index].textContent);
const statusCells = () => column(2);
const errorCells = () => column(3);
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
    await frame();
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
    await frame();
    screen.getByText('State: canceled');
    expect((cancel as HTMLButtonElement).disabled).toBe(true);
    expect(cancel.getAttribute('title')).toBe('No restore in progress');
    expect(screen.queryByText(/^Current:/)).toBeNull();
    await act(async () => calls[1].reject(new Error('aborted')));
    await act(() => run);
    await frame();
    expect(statusCells()).toEqual(['failed', 'canceled', 'skipped', 'skipped']);
    expect(errorCells()).toEqual(['disk full', 'Canceled', '', '']);
    expect(calls).toHaveLength(2);
  });

  it('shows the byte totals and the rounded overall share', async () => {
    render(<Harness rows={rows} />);
    await act(() => runner.start(rows.slice(0, 2), async () => 'done'));
    await frame();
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

  it('a file of size 0 shows "Working…" while it runs', async () => {
    const zero = [{ id: 'z', name: 'empty.txt', size: 0 }];
    render(<Harness rows={zero} />);
    act(() => {
      void runner.start(zero, () => new Promise<WorkerOutcome>(() => undefined));
    });
    await frame();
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
    await frame();
    expect(statusCells()).toEqual(['skipped', 'skipped']);
    screen.getByText(/\(0\/1\)$/);
  });

  it.each([
    ['more files than it shows', 1200, 260, 0],
    ['every file in view', 200, 200, -1],
  ])('makes its file table a stop of Tab only when it has something to scroll: %s', (_title, content, view, tabIndex) => {
    boxHeights(content, view);
    render(<Harness rows={rows} summary={null} />);
    expect(screen.getByRole('region', { name: 'Files of this restore' }).tabIndex).toBe(tabIndex);
  });

  it('offers its file table to the keyboard as a named scroll box, and announces progress and summary politely', () => {
    boxHeights(1200, 260);
    const panel = (summary: RestoreSummary | null) => (
      <RestoreProgressPanel
        state="running"
        perFile={new Map()}
        totals={computeTotals(new Map())}
        currentId={null}
        rows={rows}
        onCancel={() => undefined}
        summary={summary}
      />
    );
    const { rerender } = render(panel(null));
    const box = screen.getByRole('region', { name: 'Files of this restore' });
    expect(box.tabIndex).toBe(0);
    expect(box.contains(screen.getByRole('table'))).toBe(true);
    const [progress, summaryRegion] = screen.getAllByRole('status');
    expect(progress.textContent).toMatch(/^Overall: /);
    expect(progress.getAttribute('aria-atomic')).toBe('true');
    // The summary's region is there, empty, before the summary: a region added with its text
    // would not be announced.
    expect(summaryRegion.textContent).toBe('');
    rerender(panel({ created: 1, renamed: 0, skipped: 0, failed: 0, totalPlanned: 0, totalRestored: 0 }));
    expect(screen.getAllByRole('status')[1]).toBe(summaryRegion);
    expect(summaryRegion.textContent).toBe('Created: 1 • Renamed: 0 • Skipped: 0 • Failed: 0');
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

describe('a run of many files', () => {
  const many = (count: number): RestoreItem[] => Array.from({ length: count }, (_, i) => ({ id: `f${i}`, name: `photo-${i + 1}.jpg`, size: 10 }));

  it('draws the card once per animation frame, however many changes the runner made in it', async () => {
    const items = many(1000);
    const owned = new RestoreRunner();
    let notices = 0;
    owned.subscribe(() => (notices += 1));
    let commits = 0;
    render(
      <Profiler id="card" onRender={() => (commits += 1)}>
        <RunnerProgressPanel runner={owned} rows={items} summary={null} />
      </Profiler>,
    );
    const before = commits;
    // The whole run settles in one turn of the event loop, so no frame comes between its files.
    await owned.start(items, async () => 'done');
    expect(notices).toBe(2002);
    expect(commits).toBe(before);
    await frame();
    expect(commits).toBe(before + 1);
    screen.getByText('Overall: 100% • 9.77 KB / 9.77 KB (1000/1000)');
    screen.getByText('State: done');
  });

  describe('while files end one after another', () => {
    beforeEach(() => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    });
    afterEach(() => vi.useRealTimers());
    const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

    it('draws at most once per redraw interval, and a change of the run’s state at the next frame', async () => {
      const items = many(20);
      const owned = new RestoreRunner();
      let commits = 0;
      render(
        <Profiler id="card" onRender={() => (commits += 1)}>
          <RunnerProgressPanel runner={owned} rows={items} summary={null} />
        </Profiler>,
      );
      const { calls, worker } = steppedWorker();
      act(() => void owned.start(items, worker));
      await advance(16);
      screen.getByText('State: running');
      const started = commits;
      const statuses = () => statusCells().slice(0, 6);
      expect(statuses()).toEqual(['running', 'queued', 'queued', 'queued', 'queued', 'queued']);

      for (let i = 0; i < 5; i++) await act(async () => calls[i].resolve('done'));
      await advance(REDRAW_INTERVAL_MS / 2);
      expect(commits).toBe(started);
      expect(statuses()).toEqual(['running', 'queued', 'queued', 'queued', 'queued', 'queued']);
      await advance(REDRAW_INTERVAL_MS / 2 + 16);
      expect(commits).toBe(started + 1);
      expect(statuses()).toEqual(['done', 'done', 'done', 'done', 'done', 'running']);

      act(() => owned.cancel());
      await advance(16);
      screen.getByText('State: canceled');
      expect(commits).toBe(started + 2);
      // What the cancel leaves to do ends the run: drawn at once, too.
      await act(async () => calls[5].reject(new Error('aborted')));
      await advance(16);
      expect(statuses()).toEqual(['done', 'done', 'done', 'done', 'done', 'canceled']);
      expect(statusCells().at(-1)).toBe('skipped');
    });
  });

  it('draws a bounded number of rows of a 10,000-file run and reaches every one by scrolling', async () => {
    const items = many(10000);
    const perFile = new Map<string, FileRunState>(
      items.map((row, i) => [row.id, i === 9999 ? { status: 'failed', bytesDone: 0, size: 10, error: 'disk full' } : { status: 'done', bytesDone: 10, size: 10 }]),
    );
    render(
      <RestoreProgressPanel
        state="failed"
        perFile={perFile}
        totals={computeTotals(perFile)}
        currentId={null}
        rows={items}
        onCancel={() => undefined}
        summary={null}
      />,
    );
    // The rows drawn, read from the table's body: the spacers that stand for the rows not drawn
    // are hidden from assistive technology, so a user's table holds the drawn rows alone. (Read
    // by role at each step, a hundred rows cost seconds on a loaded machine.)
    const table = screen.getByRole('table') as HTMLTableElement;
    const drawn = () => [...table.tBodies[0].rows].filter((row) => row.getAttribute('aria-hidden') !== 'true');
    const numbers = () => drawn().map((row) => row.cells[0].textContent);
    expect(drawn().length).toBeLessThanOrEqual(120);
    expect(numbers()[0]).toBe('1');

    const box = table.parentElement as HTMLElement;
    const scrollTo = async (top: number) => {
      box.scrollTop = top;
      fireEvent.scroll(box);
      await frame();
    };
    await scrollTo(5000 * 33);
    expect(drawn().length).toBeLessThanOrEqual(120);
    expect(numbers()).toContain('5001');
    expect(numbers()).not.toContain('1');

    await scrollTo(10000 * 33);
    expect(drawn().length).toBeLessThanOrEqual(120);
    const read = fileRows();
    expect(read).toEqual(drawn());
    const last = read.at(-1) as HTMLElement;
    expect(within(last).getAllByRole('cell').map((c) => c.textContent)).toEqual(['10000', 'photo-10000.jpg', 'failed', 'disk full']);
  });
});
