// Queue screen benchmark: the All tab at the largest page (4 statuses x 1000 rows), polled once
// a second. Each measured poll is one tick of the screen's timer: four answers fetched and
// parsed, the lists merged and de-duplicated, the table updated in the DOM. Prints the time per
// poll and its share of the 1000 ms period. Not part of the normal test run.
//
// Run:   cd web && npx vitest run --config bench/queue-bench.config.ts
// Types: cd web && npx tsc --noEmit -p bench/queue-bench.tsconfig.json
// Options (environment): QUEUE_BENCH_POLLS (measured polls per scenario, default 30),
//                        QUEUE_BENCH_CHURN (rows changing status per list and poll, default 50).
//
// Figures come from jsdom on this machine, which is slower than the web view at DOM work; treat
// them as an upper bound and compare runs with each other.
import { act, render, screen } from '@testing-library/react';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { QueueScreen } from '../src/screens/queue/QueueScreen';

const PAGE = 1000;
const PERIOD_MS = 1000;
const POLLS = Number(process.env.QUEUE_BENCH_POLLS ?? 30);
const CHURN = Number(process.env.QUEUE_BENCH_CHURN ?? 50);
const WARM_UP = 3;

type Status = 'pending' | 'uploading' | 'done' | 'error';

// The reply bodies of one poll; `poll` moves which rows changed status, so a changing scenario
// really changes rows each second. A tenth of the uploading rows also come back as done, as
// happens while a file finishes, to exercise the de-duplication.
function bodiesFor(poll: number, churn: number): Record<Status, string> {
  const list = (make: (i: number) => object) => JSON.stringify({ rows: Array.from({ length: PAGE }, (_, i) => make(i)) });
  const moved = (i: number) => churn > 0 && (i + poll * 7) % Math.max(1, Math.floor(PAGE / churn)) === 0;
  return {
    pending: list((i) => ({ id: `p${i}`, path: `D:/photos/2024/import/IMG_${i}.CR3`, status: moved(i) ? 'claimed' : 'pending', error: null })),
    uploading: list((i) => ({ id: `u${i}`, path: `D:/photos/2023/trip/DSC_${i}.NEF`, status: moved(i) ? 'ready' : 'uploading', error: null })),
    done: list((i) => (i < PAGE / 10
      ? { id: `u${i}`, path: `D:/photos/2023/trip/DSC_${i}.NEF`, status: 'done', error: null }
      : { id: `d${i}`, path: `D:/photos/2022/family/P_${i}.jpg`, status: 'done', error: null })),
    error: list((i) => ({ id: `e${i}`, path: `D:/photos/old/scan_${i}.tif`, status: 'error', error: moved(i) ? `HTTP 503 at poll ${poll}` : 'HTTP 500' })),
  };
}

let current: Record<Status, string> = bodiesFor(0, 0);

// The local service stand-in: answers each read with this poll's body, parsed on demand like a
// real response.
function fakeFetch(input: RequestInfo | URL): Promise<Response> {
  const url = new URL(String(input));
  if (url.pathname === '/settings/verify_size') {
    return Promise.resolve({ status: 200, json: async () => ({ verify_size: false }) } as Response);
  }
  const body = current[(url.searchParams.get('status') ?? 'pending') as Status];
  return Promise.resolve({ status: 200, json: async () => JSON.parse(body) } as Response);
}

function summary(name: string, times: number[]): string {
  const sorted = [...times].sort((a, b) => a - b);
  const mean = times.reduce((sum, t) => sum + t, 0) / times.length;
  const pick = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const ms = (t: number) => `${t.toFixed(1)} ms`;
  return [
    `${name}: ${times.length} polls`,
    `  mean ${ms(mean)}  median ${ms(pick(0.5))}  p95 ${ms(pick(0.95))}  max ${ms(sorted[sorted.length - 1])}`,
    `  ratio to the ${PERIOD_MS} ms period: mean ${(mean / PERIOD_MS).toFixed(3)}, p95 ${(pick(0.95) / PERIOD_MS).toFixed(3)}`,
  ].join('\n');
}

async function oneTick(): Promise<number> {
  const started = performance.now();
  await act(async () => {
    vi.advanceTimersByTime(PERIOD_MS);
    // The four answers and their JSON reads settle within one turn of the event loop.
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  return performance.now() - started;
}

const shownRows = () => document.querySelectorAll('tbody tr').length;

describe('Queue screen, All tab, 4 x 1000 rows', () => {
  beforeAll(() => {
    window.localStorage.setItem('ql.queue.hideDone', 'false');
    vi.stubGlobal('fetch', vi.fn(fakeFetch));
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  });

  afterAll(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('measures one-second polls', async () => {
    const firstStarted = performance.now();
    render(<QueueScreen />);
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    choosePageSize();
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    const firstRender = performance.now() - firstStarted;
    // 4000 rows less the 100 uploading rows that also came back as done.
    expect(shownRows()).toBe(4 * PAGE - PAGE / 10);

    const lines = [`first render and load at page size ${PAGE}: ${firstRender.toFixed(1)} ms`];
    for (const [name, churn] of [['unchanged rows', 0], [`${CHURN} rows per list changing each poll`, CHURN]] as const) {
      const times: number[] = [];
      for (let poll = 1; poll <= WARM_UP + POLLS; poll += 1) {
        current = bodiesFor(poll, churn);
        const took = await oneTick();
        if (poll > WARM_UP) times.push(took);
      }
      lines.push(summary(name, times));
    }
    expect(shownRows()).toBe(4 * PAGE - PAGE / 10);
    if (CHURN > 0) expect(screen.getAllByText('Ready').length).toBeGreaterThan(0);
    console.log(['', 'Queue screen poll benchmark (jsdom)', ...lines, ''].join('\n'));
  });
});

function choosePageSize() {
  const select = screen.getByLabelText('Page size:') as HTMLSelectElement;
  act(() => {
    select.value = String(PAGE);
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
}
