// The awaited steps of a test, bounded by its life (testLife.ts): act() as the tests import it
// from Testing Library, and the library's own waits (findBy…, waitFor, user-event), which run
// inside its asyncWrapper.
import type { act as libraryAct } from '@testing-library/react';
import type { Config } from '@testing-library/dom';
import { holdForcedStep } from './forcedTimeout';
import { liveTest, untilTestEnds } from './testLife';

type Act = typeof libraryAct;

const isThenable = (value: unknown): value is PromiseLike<unknown> =>
  typeof value === 'object' && value !== null && typeof (value as PromiseLike<unknown>).then === 'function';

// An async act() closes, with "this test has ended", once its test has timed out or ended,
// whatever it awaits: an act() scope left open would hold back every render of the tests after it.
export function boundAct(act: Act): Act {
  const bounded = (callback: () => unknown) => {
    const life = liveTest();
    let awaited = false;
    const result = (act as (cb: () => unknown) => unknown)(() => {
      const step = callback();
      if (!isThenable(step)) return step;
      awaited = true;
      return untilTestEnds(life, holdForcedStep(step));
    });
    if (!awaited) return result;
    // Subscribed only when awaited, as act's own result is (React warns about an act() not awaited).
    return { then: (done: (v: unknown) => unknown, failed: (e: unknown) => unknown) => untilTestEnds(life, result as PromiseLike<unknown>).then(done, failed) };
  };
  return bounded as unknown as Act;
}

export function boundAsyncWrapper(wrapper: Config['asyncWrapper']): Config['asyncWrapper'] {
  return (callback) => {
    const life = liveTest();
    return untilTestEnds(
      life,
      wrapper(() => untilTestEnds(life, holdForcedStep(Promise.resolve().then(callback)))),
    );
  };
}
