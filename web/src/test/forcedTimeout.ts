// A forced time-out, to show that one test running out of time fails that test alone. With
// QL_FORCE_TIMEOUT=1 the first test of each file that awaits a step (an async act(), a Testing
// Library wait) has each of its steps held for its time limit and a second more, as a machine far
// too busy would hold them: the test times out inside a step, which then goes on, as it would,
// under the tests after it. forcedTimeouts.mjs checks that the forced test, and only it, failed.
import { currentTask, realTimers } from './testLife';

declare module 'vitest' {
  interface TaskMeta {
    forcedTimeout?: boolean;
  }
}

const forcing = process.env.QL_FORCE_TIMEOUT === '1';
let chosen: ReturnType<typeof currentTask> = null;

export function holdForcedStep<T>(step: PromiseLike<T>): PromiseLike<T> {
  const task = forcing ? currentTask() : null;
  if (!task) return step;
  if (!chosen) {
    chosen = task;
    task.meta.forcedTimeout = true;
  }
  if (task !== chosen) return step;
  const hold = (task.timeout ?? 5000) + 1000;
  return Promise.resolve(step).then((value) => new Promise<T>((resolve) => realTimers.setTimeout(() => resolve(value), hold)));
}
