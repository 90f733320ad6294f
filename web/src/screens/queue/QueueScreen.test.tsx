import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeService, json, status as httpStatus, type FakeService, type RecordedRequest } from '../../test/fakeService';
import { QueueScreen } from './QueueScreen';

type Row = { id?: number | string | null; path?: string | null; status?: string; error?: string | null };
type Answer = Row[] | Response | Promise<Response> | undefined;

const makeRows = (count: number, status: string, prefix = status): Row[] =>
  Array.from({ length: count }, (_, i) => ({ id: `${prefix}-${i}`, path: `${prefix}-${i}.jpg`, status, error: null }));

function query(request: RecordedRequest) {
  const params = new URLSearchParams(request.query);
  return { status: params.get('status') ?? '', limit: Number(params.get('limit')), offset: Number(params.get('offset')) };
}

// One route for every queue read; `answer` decides per request (undefined: an empty page).
function queueService(answer: (q: ReturnType<typeof query>) => Answer): FakeService {
  const service = fakeService();
  service.on('GET', '/settings/verify_size', json({ verify_size: false }));
  service.on('GET', '/queue', (request) => {
    const reply = answer(query(request));
    if (reply instanceof Response || reply instanceof Promise) return reply;
    return json({ rows: reply ?? [] });
  });
  return service;
}

// Fetch answers and JSON reads need a few turns of the real event loop.
async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

async function tick() {
  await act(async () => {
    vi.advanceTimersByTime(1000);
  });
  await settle();
}

const tab = (caption: string) => screen.getByRole('tab', { name: new RegExp(`^${caption} `) });
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const queueReads = (service: FakeService) => service.requestsTo('GET', '/queue').map((r) => query(r));
const shownPaths = () =>
  screen.queryAllByRole('row').slice(1).map((row) => row.querySelector('code')?.textContent ?? row.textContent);

beforeEach(() => {
  window.localStorage.clear();
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('QueueScreen', () => {
  it('first shows All: hide done on and stored, four reads, rows merged and counted as received', async () => {
    const service = queueService(({ status }) => {
      if (status === 'uploading') return [{ id: 7, path: 'a.jpg', status: 'uploading' }];
      if (status === 'done') return [{ id: 7, path: 'a.jpg', status: 'done' }, { id: 8, path: 'b.jpg', status: 'done' }];
      if (status === 'pending') return [{ id: 9, path: null, status: 'claimed' }];
      return [{ id: 10, path: 'c.jpg', status: 'error', error: 'HTTP 500' }, { id: 11, path: 'd.jpg', status: 'error', error: '' }];
    });
    render(<QueueScreen />);
    await settle();

    expect(window.localStorage.getItem('ql.queue.hideDone')).toBe('true');
    expect(button('Show done').title).toBe("Show 'Done' entries again");
    // A foreground and a background load at once, each the four statuses.
    expect(queueReads(service)).toHaveLength(8);
    expect(service.requestsTo('GET', '/queue')[0].path).toBe('/queue?status=pending&limit=250&offset=0&order=oldest');
    expect(new Set(queueReads(service).map((q) => q.status))).toEqual(new Set(['pending', 'uploading', 'done', 'error']));

    expect(shownPaths()).toEqual(['a.jpg', '(no path)', 'c.jpg', 'd.jpg']);
    expect(within(tab('All')).getByText('6')).toBeTruthy();
    expect(within(tab('Done')).getByText('2')).toBeTruthy();
    // The bar is no live region: the counts that change are told on their own (below).
    expect(screen.getByRole('tablist', { name: 'Queue status' }).closest('[aria-live], [role="status"]')).toBeNull();
    expect(screen.getByText('— HTTP 500')).toBeTruthy();
    expect(screen.getAllByText('Error')).toHaveLength(3); // the tab and two pills, no error text for d.jpg
    expect(within(screen.getAllByRole('row')[1]).getByText('Uploading')).toBeTruthy();

    fireEvent.click(button('Show done'));
    expect(window.localStorage.getItem('ql.queue.hideDone')).toBe('false');
    expect(button('Clear done').title).toBe("UI-only: hides 'Done' entries from this view");
    expect(shownPaths()).toEqual(['a.jpg', '(no path)', 'c.jpg', 'd.jpg', 'b.jpg']);
    expect(queueReads(service)).toHaveLength(8);

    await tick();
    expect(queueReads(service)).toHaveLength(12);
  });

  it('tells a screen reader which counts a reload changed, and nothing when none did', async () => {
    let uploading: Row[] = [{ id: 7, path: 'a.jpg', status: 'uploading' }];
    let done: Row[] = [{ id: 8, path: 'b.jpg', status: 'done' }];
    queueService(({ status }) => (status === 'uploading' ? uploading : status === 'done' ? done : []));
    render(<QueueScreen />);
    await settle();
    const news = screen.getByRole('status');
    // The first answer is what the bar shows; nothing has changed yet.
    expect(news.textContent).toBe('');
    await tick();
    expect(news.textContent).toBe('');

    uploading = [];
    done = [...done, { id: 7, path: 'a.jpg', status: 'done' }];
    await tick();
    expect(news.textContent).toBe('Uploading: 0, Done: 2');
    done = [...done, { id: 9, path: 'c.jpg', status: 'done' }];
    await tick();
    expect(news.textContent).toBe('All: 3, Done: 3');
  });

  it.each([
    ['false', 'Clear done'],
    ['yes', 'Clear done'],
    ['true', 'Show done'],
  ])('reads stored hide done %j', async (stored, caption) => {
    window.localStorage.setItem('ql.queue.hideDone', stored);
    queueService(() => []);
    render(<QueueScreen />);
    await settle();
    expect(button(caption)).toBeTruthy();
  });

  // 200 queued files in pages of 100 and 50, the All view left empty: it still draws 250 rows,
  // over a second here and several on a loaded machine.
  it('pages a single-status tab: Next from exactly a full page, offsets kept per tab', async () => {
    const queued = makeRows(200, 'pending');
    let paging = false;
    const service = queueService(({ status, limit, offset }) => (paging && status === 'pending' ? queued.slice(offset, offset + limit) : []));
    const pageSize = (size: string) => fireEvent.change(screen.getByLabelText('Page size:'), { target: { value: size } });
    render(<QueueScreen />);
    await settle();
    expect(button('Next').disabled).toBe(true);
    expect(button('Prev').disabled).toBe(true);
    pageSize('100');
    await settle();
    paging = true;

    fireEvent.click(tab('Queued'));
    await settle();
    expect(button('Prev').disabled).toBe(true);
    expect(button('Next').disabled).toBe(false);
    fireEvent.click(button('Next'));
    await settle();
    expect(button('Next').disabled).toBe(false);
    fireEvent.click(button('Next'));
    await settle();
    expect(screen.getByText('Page offset: 200')).toBeTruthy();
    expect(queueReads(service).at(-1)).toEqual({ status: 'pending', limit: 100, offset: 200 });
    expect(button('Next').disabled).toBe(true);
    expect(button('Prev').disabled).toBe(false);

    fireEvent.click(tab('Error'));
    await settle();
    expect(screen.getByText('Page offset: 0')).toBeTruthy();
    expect(queueReads(service).at(-1)).toEqual({ status: 'error', limit: 100, offset: 0 });
    fireEvent.click(tab('Queued'));
    await settle();
    expect(screen.getByText('Page offset: 200')).toBeTruthy();

    pageSize('50');
    await settle();
    expect(screen.getByText('Page offset: 200')).toBeTruthy();
    expect(queueReads(service).at(-1)).toEqual({ status: 'pending', limit: 50, offset: 200 });
    fireEvent.click(button('Prev'));
    fireEvent.click(button('Prev'));
    await settle();
    expect(screen.getByText('Page offset: 100')).toBeTruthy();
    expect(screen.getByText('pending-100.jpg')).toBeTruthy();
    expect(screen.queryByText('pending-99.jpg')).toBeNull();
    expect(button('Next').disabled).toBe(false);
  }, 15_000);

  it('keeps Next off one row short of a page, and on Done with hide done shows "No items."', async () => {
    // Pages of 50 (a page one row short draws 49 rows, not 249); the first view, of 250, is empty.
    queueService(({ status, limit }) =>
      status === 'pending' && limit === 50 ? makeRows(49, 'pending') : status === 'done' ? makeRows(300, 'done') : [],
    );
    render(<QueueScreen />);
    await settle();
    fireEvent.change(screen.getByLabelText('Page size:'), { target: { value: '50' } });
    await settle();
    fireEvent.click(tab('Queued'));
    await settle();
    expect(button('Next').disabled).toBe(true);

    fireEvent.click(tab('Done'));
    await settle();
    expect(screen.getByText('No items.')).toBeTruthy();
    expect(within(tab('Done')).getByText('300')).toBeTruthy();
    expect(button('Next').disabled).toBe(true);
    // Counts of lists not reloaded stay from their last load.
    expect(within(tab('Queued')).getByText('49')).toBeTruthy();
  });

  it('keeps the box of a failing background load until the next foreground load', async () => {
    let failing = false;
    const service = queueService(({ status }) => (failing && status === 'done' ? httpStatus(500) : makeRows(2, status)));
    render(<QueueScreen />);
    await settle();
    expect(screen.queryByText('Queue error')).toBeNull();

    failing = true;
    await tick();
    expect(screen.getByText('Queue error')).toBeTruthy();
    expect(screen.getByText('GET /queue (done) failed: 500')).toBeTruthy();
    // The rows shown before stay.
    expect(shownPaths()).toHaveLength(6);

    failing = false;
    await tick();
    await tick();
    expect(screen.getByText('GET /queue (done) failed: 500')).toBeTruthy();

    const reads = queueReads(service).length;
    fireEvent.change(screen.getByLabelText('Page size:'), { target: { value: '100' } });
    await settle();
    expect(screen.queryByText('Queue error')).toBeNull();
    expect(queueReads(service).length).toBe(reads + 8);
  });

  it('redraws rows that changed status or error at the next poll, in rank order', async () => {
    let poll = 0;
    queueService(({ status }) => {
      if (status === 'pending') {
        return [{ id: 1, path: 'one.jpg', status: 'pending' }, { id: 2, path: 'two.jpg', status: poll === 0 ? 'pending' : 'uploading' }];
      }
      if (status === 'error') return [{ id: 3, path: 'bad.jpg', status: 'error', error: poll === 0 ? 'HTTP 500' : 'HTTP 503' }];
      return [];
    });
    render(<QueueScreen />);
    await settle();
    expect(shownPaths()).toEqual(['one.jpg', 'two.jpg', 'bad.jpg']);
    expect(screen.getByText('— HTTP 500')).toBeTruthy();
    poll = 1;
    await tick();
    expect(shownPaths()).toEqual(['two.jpg', 'one.jpg', 'bad.jpg']);
    expect(within(screen.getAllByRole('row')[1]).getByText('Uploading')).toBeTruthy();
    expect(screen.getByText('— HTTP 503')).toBeTruthy();
    poll = 0;
    await tick();
    expect(shownPaths()).toEqual(['one.jpg', 'two.jpg', 'bad.jpg']);
    expect(within(screen.getAllByRole('row')[2]).getByText('Pending')).toBeTruthy();
  });

  it('drops answers of loads begun before a change of tab', async () => {
    const held: Array<() => void> = [];
    let pendingReads = 0;
    queueService(({ status }) => {
      if (status !== 'pending') return [];
      pendingReads += 1;
      // The two All loads of the first view answer late, after the switch to Queued.
      if (pendingReads <= 2) {
        return new Promise<Response>((resolve) => held.push(() => resolve(json({ rows: makeRows(5, 'pending', 'old') }))));
      }
      return makeRows(1, 'pending', 'new');
    });
    render(<QueueScreen />);
    await settle();
    fireEvent.click(tab('Queued'));
    await settle();
    expect(shownPaths()).toEqual(['new-0.jpg']);
    expect(held).toHaveLength(2);
    held.forEach((release) => release());
    await settle();
    expect(shownPaths()).toEqual(['new-0.jpg']);
    expect(within(tab('Queued')).getByText('1')).toBeTruthy();
    expect(within(tab('All')).getByText('1')).toBeTruthy();
  });

  it('shows both hints for an error that names CORS and a missing bucket', async () => {
    queueService(() => Promise.reject(new TypeError('Missing B2_BUCKET; blocked by cors policy')));
    render(<QueueScreen />);
    await settle();
    expect(screen.getByText(/^Hint: B2 is not configured on this device\./)).toBeTruthy();
    const cors = screen.getByText(/^Hint: this call bypassed the app proxy/);
    expect(cors.textContent).toBe(
      'Hint: this call bypassed the app proxy and hit 127.0.0.1 directly. Let’s make sure apiFetch is used everywhere and its dev fallback is correct.',
    );
    expect(cors.querySelector('code')?.textContent).toBe('apiFetch');
  });

  it('puts back a refused verify change and lets an early click win over the first read', async () => {
    let releaseRead: (reply: Response) => void = () => undefined;
    const service = queueService(() => []);
    service.on('GET', '/settings/verify_size', () => new Promise<Response>((resolve) => (releaseRead = resolve)));
    service.once('POST', '/settings/verify_size', httpStatus(503));
    service.on('POST', '/settings/verify_size', json({}));
    render(<QueueScreen />);
    await settle();
    const box = screen.getByRole('checkbox', { name: 'Verify uploads (HEAD)' }) as HTMLInputElement;

    fireEvent.click(box);
    expect(box.checked).toBe(true);
    await settle();
    expect(box.checked).toBe(false);
    expect(JSON.parse(service.requestsTo('POST', '/settings/verify_size')[0].body ?? '')).toEqual({ verify_size: true });

    fireEvent.click(box);
    await settle();
    expect(box.checked).toBe(true);
    releaseRead(json({ verify_size: false }));
    await settle();
    expect(box.checked).toBe(true);
  });

  it('requeues after an awaited confirmation and reports in an alert', async () => {
    const service = queueService(() => []);
    service.on('POST', '/api/queue/requeue_errors', json({ requeued: 3 }));
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    const confirm = vi.spyOn(window, 'confirm');
    render(<QueueScreen />);
    await settle();
    expect(screen.queryByRole('button', { name: 'Requeue errored files' })).toBeNull();
    fireEvent.click(tab('Error'));
    await settle();

    // The window shell's confirm answers with a promise.
    confirm.mockImplementation((() => Promise.resolve(false)) as unknown as typeof window.confirm);
    fireEvent.click(button('Requeue errored files'));
    await settle();
    expect(confirm).toHaveBeenCalledWith('Requeue all errored files?');
    expect(service.requestsTo('POST', '/api/queue/requeue_errors')).toHaveLength(0);

    confirm.mockImplementation((() => Promise.resolve(true)) as unknown as typeof window.confirm);
    fireEvent.click(button('Requeue errored files'));
    await settle();
    expect(alert).toHaveBeenLastCalledWith('Requeued 3 file(s)');
    expect(service.requestsTo('POST', '/api/queue/requeue_errors')[0].headers).toEqual({ 'Content-Type': 'application/json' });

    service.on('POST', '/api/queue/requeue_errors', httpStatus(502));
    confirm.mockImplementation(() => true);
    fireEvent.click(button('Requeue errored files'));
    await settle();
    expect(alert).toHaveBeenLastCalledWith('requeue failed: 502');
  });

  it('moves between tabs with the arrow keys, stopping at the ends', async () => {
    queueService(() => []);
    render(<QueueScreen />);
    await settle();
    const all = tab('All');
    fireEvent.keyDown(all, { key: 'ArrowLeft' });
    expect(all.getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(all, { key: 'ArrowRight' });
    fireEvent.keyDown(all, { key: 'ArrowRight' });
    expect(tab('Uploading').getAttribute('aria-selected')).toBe('true');
    for (let i = 0; i < 5; i += 1) fireEvent.keyDown(all, { key: 'ArrowRight' });
    expect(tab('Error').getAttribute('aria-selected')).toBe('true');
    await settle();
  });

  it('draws nothing on a reload whose answers did not change, and the changed row on one that changed', async () => {
    let failing = 'HTTP 500';
    const service = queueService(({ status }) =>
      makeRows(3, status).map((row, i) => ({ ...row, error: status === 'error' && i === 0 ? failing : null })),
    );
    const commits = vi.fn();
    render(
      <Profiler id="queue" onRender={commits}>
        <QueueScreen />
      </Profiler>,
    );
    await settle();
    screen.getByText('— HTTP 500');

    commits.mockClear();
    const before = queueReads(service).length;
    await tick();
    await tick();
    expect(queueReads(service).length - before).toBe(8);
    expect(commits).not.toHaveBeenCalled();

    failing = 'HTTP 503';
    await tick();
    expect(commits).toHaveBeenCalled();
    screen.getByText('— HTTP 503');
  });
});
