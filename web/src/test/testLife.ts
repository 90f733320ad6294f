// Each test's life, from its first hook to its end. Vitest cannot stop a test function that ran
// out of time: left alone, its pending steps resume under the next test's screen, its timers fire
// there, and an act() scope it left open holds back every render of the tests after it (React
// flushes nested scopes only when the outermost one closes). So:
// - when a test times out, every awaited step it has pending (act, Testing Library's waits)
//   rejects with "this test has ended", which closes its act() scopes and ends the rest of its
//   function, and its fake clock is emptied (a step that was advancing it stops). Its afterEach
//   hooks still run, with its real timers and fakes, and may wait for what they tear down;
// - when it is over (setup.ts), its pending steps reject, its timers and animation frames are
//   cancelled, and from then on nothing it left behind is served: a step throws, a timer is never
//   scheduled, its fake service and fake shell answer nothing (whileTestLives).
import { vi, type TestContext } from 'vitest';

export class TestEndedError extends Error {
  constructor(name: string) {
    super(`this test has ended: ${name}`);
    this.name = 'TestEndedError';
  }
}

interface Life {
  readonly name: string;
  readonly task: TestContext['task'];
  ended: boolean;
  timedOut: boolean;
  readonly steps: Set<() => void>;
  readonly timers: Set<() => void>;
}

// The test now running, or the last one until the next begins: what runs after a test's end
// and before the next one's beginning still belongs to the test that ended.
let current: Life | null = null;

export function beginTest(context: TestContext): void {
  const life: Life = { name: context.task.name, task: context.task, ended: false, timedOut: false, steps: new Set(), timers: new Set() };
  current = life;
  context.signal.addEventListener('abort', () => {
    life.timedOut = true;
    stopSteps(life);
  });
}

function stop(what: Set<() => void>): number {
  const count = what.size;
  for (const one of [...what]) one();
  what.clear();
  return count;
}

function stopSteps(life: Life): number {
  // A timed-out step may be advancing the fake clock: with nothing left on it, it stops.
  if (vi.isFakeTimers()) vi.clearAllTimers();
  return stop(life.steps);
}

// Ends the test's life; says whether a step of it was still pending (and so has been rejected).
export function endTest(life: Life | null = current): boolean {
  if (!life || life.ended) return false;
  life.ended = true;
  const steps = stopSteps(life);
  stop(life.timers);
  return steps > 0 || life.timedOut;
}

// The life of the test now running; throws when the last test has ended (a call from what that
// test left behind). Null before the first test of a file.
export function liveTest(): Life | null {
  if (current?.ended) throw new TestEndedError(current.name);
  return current;
}

export function currentTask(): TestContext['task'] | null {
  return current && !current.ended ? current.task : null;
}

// The step's outcome; "this test has ended" once its test has timed out or ended.
export function untilTestEnds<T>(life: Life | null, step: PromiseLike<T>): Promise<T> {
  if (!life) return Promise.resolve(step);
  const bounded = new Promise<T>((resolve, reject) => {
    let stopped = false;
    const end = () => {
      stopped = true;
      reject(new TestEndedError(life.name));
    };
    if (life.ended) return end();
    life.steps.add(end);
    step.then(
      (value) => {
        life.steps.delete(end);
        if (!stopped) resolve(value);
      },
      (error: unknown) => {
        life.steps.delete(end);
        if (!stopped) reject(error);
      },
    );
  });
  // Nobody may be waiting for a step of a test that has gone: its end is no unhandled error.
  bounded.catch(() => undefined);
  return bounded;
}

// For the fakes' answers: settles as the answer does while the test lives, never after, so that
// nothing a test left behind is answered (whether the code under test catches errors or not).
export function whileTestLives<T>(life: Life | null, answer: PromiseLike<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    answer.then(
      (value) => (life?.ended ? undefined : resolve(value)),
      (error: unknown) => (life?.ended ? undefined : reject(error)),
    );
  });
}

// Of a given life; without one, of the last test to begin.
export function hasEnded(life: Life | null = current): boolean {
  return life?.ended ?? false;
}

// The runtime's own timers: what setup.ts itself waits on, and what the wrappers below hand work
// to. Kept on the global object, which the files run in one worker share, so that each file wraps
// the runtime's timers rather than the last file's wrappers. (Animation frames come with each
// file's own document, so they are taken afresh.)
interface RealTimers {
  setTimeout: typeof globalThis.setTimeout;
  clearTimeout: typeof globalThis.clearTimeout;
  setInterval: typeof globalThis.setInterval;
  clearInterval: typeof globalThis.clearInterval;
}
const REAL = Symbol.for('quillorant.test.realTimers');
const holder = globalThis as unknown as { [REAL]?: RealTimers };
export const realTimers: RealTimers = (holder[REAL] ??= {
  setTimeout: globalThis.setTimeout,
  clearTimeout: globalThis.clearTimeout,
  setInterval: globalThis.setInterval,
  clearInterval: globalThis.clearInterval,
});

type Handle = ReturnType<typeof setTimeout> | number;

// Ties every timer and animation frame to the test that set it. Fake timers (vi.useFakeTimers)
// sit above these wrappers and are reset apart (endTest, setup.ts).
export function installTimerWrappers(): void {
  const owned = new Map<Handle, { life: Life; stop: () => void }>();
  const track = (life: Life | null, handle: Handle, cancel: (handle: Handle) => void): Handle => {
    if (!life) return handle;
    const stop = () => {
      owned.delete(handle);
      cancel(handle);
    };
    owned.set(handle, { life, stop });
    life.timers.add(stop);
    return handle;
  };
  const untrack = (handle: Handle) => {
    const entry = owned.get(handle);
    if (!entry) return;
    owned.delete(handle);
    entry.life.timers.delete(entry.stop);
  };
  // What a test that has ended sets is never scheduled; its handle cancels nothing.
  const refused = (): boolean => current?.ended ?? false;
  const never = realTimers.setTimeout(() => undefined, 0);
  realTimers.clearTimeout(never);

  const wrapped = {
    setTimeout: (handler: TimerHandler, ms?: number, ...args: unknown[]) => {
      if (refused()) return never;
      const life = current;
      const handle: Handle = realTimers.setTimeout(
        (...given: unknown[]) => {
          untrack(handle);
          if (typeof handler === 'function') handler(...given);
        },
        ms,
        ...args,
      );
      return track(life, handle, (h) => realTimers.clearTimeout(h as ReturnType<typeof setTimeout>));
    },
    clearTimeout: (handle: Handle | undefined) => {
      if (handle === undefined) return;
      untrack(handle);
      realTimers.clearTimeout(handle as ReturnType<typeof setTimeout>);
    },
    setInterval: (handler: TimerHandler, ms?: number, ...args: unknown[]) => {
      if (refused()) return never;
      const handle = realTimers.setInterval(handler as (...a: unknown[]) => void, ms, ...args);
      return track(current, handle, (h) => realTimers.clearInterval(h as ReturnType<typeof setInterval>));
    },
    clearInterval: (handle: Handle | undefined) => {
      if (handle === undefined) return;
      untrack(handle);
      realTimers.clearInterval(handle as ReturnType<typeof setInterval>);
    },
  };
  Object.assign(globalThis, wrapped);

  const frame = globalThis.requestAnimationFrame?.bind(globalThis);
  const cancelFrame = globalThis.cancelAnimationFrame?.bind(globalThis);
  if (frame && cancelFrame) {
    originalFrames = { requestAnimationFrame: globalThis.requestAnimationFrame, cancelAnimationFrame: globalThis.cancelAnimationFrame };
    Object.assign(globalThis, {
      requestAnimationFrame: (callback: FrameRequestCallback) => {
        if (refused()) return 0;
        const life = current;
        const handle = frame((time) => {
          untrack(handle);
          callback(time);
        });
        return track(life, handle, (h) => cancelFrame(h as number));
      },
      cancelAnimationFrame: (handle: number) => {
        untrack(handle);
        cancelFrame(handle);
      },
    });
  }
}

let originalFrames: Pick<typeof globalThis, 'requestAnimationFrame' | 'cancelAnimationFrame'> | null = null;

// Puts the runtime's timers back (the end of a file).
export function removeTimerWrappers(): void {
  Object.assign(globalThis, realTimers, originalFrames ?? {});
  originalFrames = null;
}
