// A forced time-out, to show that one test running out of time fails that test alone. With
// QL_FORCE_TIMEOUT=1 the first test of each file that awaits a step (an async act(), a Testing
// Library wait) has each of its steps held past the test's time limit, as a machine far too busy
// would hold them; the test times out inside its step, which then resumes when it wished to, under
// the tests after it. forcedTimeoutReporter.ts checks that the forced test, and only it, failed.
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
  // Held past the limit by a second, then let go.
  const hold = (task.timeout ?? 5000) + 1000;
  return Promise.resolve(step).then((value) => new Promise<T>((resolve) => realTimers.setTimeout(() => resolve(value), hold)));
}
