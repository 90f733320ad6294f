// The start's wait has one end. Each request made within it gives up when that end comes, so
// that a service that takes the connection and never answers cannot hold the start past it.

export interface Deadline {
  // Milliseconds left; 0 once the end has passed.
  left(): number;
}

export function deadlineIn(ms: number): Deadline {
  const end = Date.now() + ms;
  return { left: () => Math.max(0, end - Date.now()) };
}

export const NO_ANSWER_IN_TIME = 'no answer in time';

// Runs `request` with a signal that is aborted after `limitMs`; a request given up that way
// fails with NO_ANSWER_IN_TIME. The timer goes as soon as the request has settled.
export async function withTimeLimit<T>(limitMs: number, request: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const controller = new AbortController();
  // With no time left the request is given up before it starts.
  if (limitMs <= 0) controller.abort();
  const timer = setTimeout(() => controller.abort(), Math.max(0, limitMs));
  try {
    return await request(controller.signal);
  } catch (error) {
    throw controller.signal.aborted ? new Error(NO_ANSWER_IN_TIME) : error;
  } finally {
    clearTimeout(timer);
  }
}
