import { renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useLatestLoad, type LatestLoad } from './useLatestLoad';

interface Case {
  name: string;
  // What happens between the load's begin and its answer.
  meanwhile: (load: LatestLoad, leave: () => void) => void;
  answerShown: boolean;
  screenShown: boolean;
}

const cases: Case[] = [
  { name: 'answered while nothing else happened', meanwhile: () => undefined, answerShown: true, screenShown: true },
  { name: 'answered after the screen went', meanwhile: (_load, leave) => leave(), answerShown: false, screenShown: false },
  { name: 'answered after a newer load began', meanwhile: (load) => void load.begin(), answerShown: false, screenShown: true },
  { name: 'answered after the user touched the value', meanwhile: (load) => load.touch(), answerShown: false, screenShown: true },
];

describe('useLatestLoad', () => {
  it.each(cases)('a load $name', ({ meanwhile, answerShown, screenShown }) => {
    const view = renderHook(() => useLatestLoad());
    const load = view.result.current;
    const current = load.begin();
    meanwhile(load, () => view.unmount());
    expect(current()).toBe(answerShown);
    expect(load.shown()).toBe(screenShown);
  });

  it('keeps the newest load current, and the same object across redraws', () => {
    const view = renderHook(() => useLatestLoad());
    const load = view.result.current;
    const first = load.begin();
    const second = load.begin();
    view.rerender();
    expect(view.result.current).toBe(load);
    expect([first(), second()]).toEqual([false, true]);
    load.touch();
    const third = load.begin();
    expect([second(), third()]).toEqual([false, true]);
    view.unmount();
    expect(third()).toBe(false);
  });

  it('keeps loads of separate values apart', () => {
    const view = renderHook(() => ({ list: useLatestLoad(), choice: useLatestLoad() }));
    const list = view.result.current.list.begin();
    const choice = view.result.current.choice.begin();
    view.result.current.choice.touch();
    expect([list(), choice()]).toEqual([true, false]);
  });
});
