// Time bounds of the start. Every request the start makes has a bound of its own, so that a
// program that takes the connection and never answers cannot hold the start; waits have an end
// of their own besides.

export interface Deadline {
  // Milliseconds left; 0 once the end has passed.
  left(): number;
}

export function deadlineIn(ms: number): Deadline {
  const end = Date.now() + ms;
  return { left: () => Math.max(0, end - Date.now()) };
}

// The bound of one request of the start. A local service answers in milliseconds, and well within
// a second on a busy machine; a slow one still gets seconds. A port that takes the connection and
// never answers then fails the start within 25 s: its wait ends 20 s after the start began, and
// the last check, begun just before that end, runs one bound at most past it.
export const START_REQUEST_LIMIT_MS = 4_000;

export const NO_ANSWER_IN_TIME = 'no answer in time';

// Runs `request` with a signal that is aborted after `limitMs`; a request given up that way
// fails with NO_ANSWER_IN_TIME. The timer goes as soon as the request has settled.
export async function withTimeLimit<T>(limitMs: number, request: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), limitMs);
  try {
    return await request(controller.signal);
  } catch (error) {
    throw controller.signal.aborted ? new Error(NO_ANSWER_IN_TIME) : error;
  } finally {
    clearTimeout(timer);
  }
}
