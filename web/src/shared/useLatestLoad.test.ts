import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useLatestLoad, useShown, type LatestLoad, type LoadOptions } from './useLatestLoad';

// Requests that answer when the test says, each with the signal it was given.
function requests() {
  const asked: {
    signal: AbortSignal;
    answer: (value: string) => Promise<void>;
    fail: (reason: unknown) => Promise<void>;
  }[] = [];
  const request = (signal: AbortSignal) =>
    new Promise<string>((resolve, reject) => {
      asked.push({
        signal,
        answer: (value) => act(async () => resolve(value)),
        fail: (reason) => act(async () => reject(reason)),
      });
    });
  return { asked, request };
}

function loadWith(options: LoadOptions<string, string> = {}, key = 1) {
  const { asked, request } = requests();
  const view = renderHook(({ at }) => useLatestLoad(request, [at], 'initial', options), { initialProps: { at: key } });
  return { asked, view, load: () => view.result.current as LatestLoad<string> };
}

interface Case {
  name: string;
  // What happens between the first request and its answer.
  meanwhile: (test: ReturnType<typeof loadWith>) => void;
  data: string;
}

const cases: Case[] = [
  { name: 'while nothing else happened', meanwhile: () => undefined, data: 'first' },
  { name: 'after the screen went', meanwhile: ({ view }) => view.unmount(), data: 'initial' },
  { name: 'after a newer load began', meanwhile: ({ load }) => void act(() => void load().reload()), data: 'initial' },
  { name: 'after what it asks with changed', meanwhile: ({ view }) => view.rerender({ at: 2 }), data: 'initial' },
  { name: 'beside a refresh, which overlaps it', meanwhile: ({ load }) => act(() => load().refresh()), data: 'first' },
];

describe('useLatestLoad', () => {
  it.each(cases)('an answer $name', async ({ meanwhile, data }) => {
    const test = loadWith();
    const [first] = test.asked;
    meanwhile(test);
    await first.answer('first');
    expect(test.load().data).toBe(data);
    // Its request is aborted exactly when its answer can no longer be shown.
    expect(first.signal.aborted).toBe(data !== 'first');
  });

  it('holds the state from the first draw on, and the answers of overlapping requests as they arrive', async () => {
    const { asked, load } = loadWith();
    expect([load().state, load().data]).toEqual(['loading', 'initial']);
    act(() => load().refresh());
    await asked[1].answer('second');
    await asked[0].answer('first');
    expect([load().state, load().data]).toEqual(['loaded', 'first']);
  });

  it('holds a failure until the next load begins, keeping the data; the screen is told while it is shown', async () => {
    const failed = vi.fn();
    const { asked, load, view } = loadWith({ failed });
    await asked[0].answer('shown');
    act(() => load().refresh());
    await asked[1].fail(new Error('down'));
    expect([load().state, load().data, (load().error as Error).message]).toEqual(['failed', 'shown', 'down']);
    expect(failed).toHaveBeenCalledTimes(1);
    // A later answer of the same load leaves the failure.
    act(() => load().refresh());
    await asked[2].answer('again');
    expect([load().state, load().data, (load().error as Error).message]).toEqual(['loaded', 'again', 'down']);
    act(() => void load().reload());
    expect([load().state, load().error]).toEqual(['loading', null]);
    view.unmount();
    await asked[3].fail('late');
    expect(failed).toHaveBeenCalledTimes(1);
  });

  it('counts a rejection without a reason as a failure', async () => {
    const { asked, load } = loadWith();
    await asked[0].fail(undefined);
    expect(load().state).toBe('failed');
    expect(load().error).toBeInstanceOf(Error);
  });

  it('asks nothing while the request gives null, and loads once it gives one', async () => {
    const { asked, request } = requests();
    const view = renderHook(({ id }) => useLatestLoad((signal) => (id === null ? null : request(signal)), [id], 'none'), {
      initialProps: { id: null as number | null },
    });
    expect(asked).toHaveLength(0);
    expect(view.result.current.state).toBe('idle');
    view.rerender({ id: 42 });
    expect(view.result.current.state).toBe('loading');
    await asked[0].answer('tree');
    expect(view.result.current.data).toBe('tree');
  });

  it('reloads with another request when given one, and says whether its answer was taken', async () => {
    const { asked, load } = loadWith();
    await asked[0].answer('stored');
    let saved: Promise<boolean> = Promise.resolve(false);
    act(() => {
      saved = load().reload(async () => 'saved');
    });
    await act(async () => undefined);
    await expect(saved).resolves.toBe(true);
    expect(load().data).toBe('saved');
    let dropped: Promise<boolean> = Promise.resolve(true);
    act(() => {
      dropped = load().reload();
    });
    act(() => void load().reload());
    await asked[1].answer('older');
    await expect(dropped).resolves.toBe(false);
  });

  it('folds answers into what it holds: giving that back draws nothing; the screen’s own change lasts until the next answer', async () => {
    const { asked, request } = requests();
    let draws = 0;
    const view = renderHook(() => {
      draws += 1;
      return useLatestLoad(request, [], [] as string[], {
        keep: (held, answer) => (held.includes(answer) ? held : [...held, answer]),
      });
    });
    await asked[0].answer('a');
    expect(view.result.current.data).toEqual(['a']);
    const drawn = draws;
    const held = view.result.current.data;
    act(() => view.result.current.refresh());
    await asked[1].answer('a');
    expect(view.result.current.data).toBe(held);
    expect(draws).toBe(drawn);
    act(() => view.result.current.set((list) => [...list, 'mine']));
    expect(view.result.current.data).toEqual(['a', 'mine']);
    act(() => view.result.current.refresh());
    await asked[2].answer('b');
    expect(view.result.current.data).toEqual(['a', 'mine', 'b']);
  });

  it('keeps loads of separate values apart', async () => {
    const list = requests();
    const choice = requests();
    const view = renderHook(() => ({
      list: useLatestLoad((signal) => list.request(signal), [], ''),
      choice: useLatestLoad((signal) => choice.request(signal), [], ''),
    }));
    act(() => void view.result.current.choice.reload());
    await list.asked[0].answer('rows');
    await choice.asked[0].answer('old');
    expect([view.result.current.list.data, view.result.current.choice.data]).toEqual(['rows', '']);
  });
});

describe('useShown', () => {
  it('holds while the screen is shown, and the same check across redraws', () => {
    const view = renderHook(() => useShown());
    const shown = view.result.current;
    view.rerender();
    expect(view.result.current).toBe(shown);
    expect(shown()).toBe(true);
    view.unmount();
    expect(shown()).toBe(false);
  });
});
