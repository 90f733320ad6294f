// A screen's loads. An answer belongs on screen only while the screen is shown and no newer load
// of the same value has begun; this is the one place that keeps that rule. Each load is one hook
// that holds what it gave, whether it is still under way and why it failed, so that screens show
// what it holds instead of keeping flags of their own.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type DependencyList } from 'react';

// Holds while an answer may still be shown.
export type StillCurrent = () => boolean;

// Asks for the value. The signal is aborted once no answer of this request can be shown any more
// (the screen has gone, or a newer load began). Giving null instead asks nothing: what the
// request needs is not known yet, and the load stays idle.
export type LoadRequest<A> = (signal: AbortSignal) => Promise<A> | null;

// idle: nothing asked yet; loading: begun, no answer yet; loaded or failed: how the latest
// answer came.
export type LoadState = 'idle' | 'loading' | 'loaded' | 'failed';

export interface LoadOptions<T, A> {
  // How an answer is kept: giving back `held` itself changes nothing on screen. Without it, the
  // answer takes the place of what was held.
  keep?: (held: T, answer: A) => T;
  // What the screen does with a failure besides holding it (a line in the log, its one message
  // box); only while the failure could be shown.
  failed?: (error: unknown) => void;
}

export interface LatestLoad<T, A = T> {
  // What the latest answer gave (and the screen's own changes since), else the initial value. A
  // failure leaves it as it was.
  data: T;
  state: LoadState;
  // The latest failure since the load began, else null. A later answer of the same load leaves
  // it; the next load clears it.
  error: unknown;
  // Begins the load again, with `request` when given (a save whose reply is the new value), else
  // with the screen's own: the answers of the loads begun before are dropped. Resolves to whether
  // this load's answer was taken.
  reload: (request?: LoadRequest<A>) => Promise<boolean>;
  // Asks again, as the load under way asked, beside its requests (a load that polls): they may
  // overlap, and the last answer to arrive is the one held.
  refresh: () => void;
  // The screen's own change of what is held; the next answer takes its place as it would.
  set: (next: T | ((held: T) => T)) => void;
}

interface Begun<A> {
  request: LoadRequest<A>;
  // Aborted once its answers are dropped.
  controller: AbortController;
}

// Loads with `request` as the screen is built and each time `deps` change; the answers of a
// load begun before a change are dropped, as are answers that come after the screen has gone.
export function useLatestLoad<T>(
  request: LoadRequest<T>,
  deps: DependencyList,
  initial: T,
  options?: Omit<LoadOptions<T, T>, 'keep'>,
): LatestLoad<T>;
export function useLatestLoad<T, A>(
  request: LoadRequest<A>,
  deps: DependencyList,
  initial: T,
  options: LoadOptions<T, A> & { keep: (held: T, answer: A) => T },
): LatestLoad<T, A>;
export function useLatestLoad<T, A>(
  request: LoadRequest<A>,
  deps: DependencyList,
  initial: T,
  options: LoadOptions<T, A> = {},
): LatestLoad<T, A> {
  const [data, setData] = useState(initial);
  // From the first draw: the load begins as the screen is built.
  const [state, setShownState] = useState<LoadState>('loading');
  const [error, setShownError] = useState<unknown>(null);
  // What is held, as last set: answers and the screen's changes are folded into it at once, and
  // what does not change sets nothing, so that an answer like the last draws nothing.
  const held = useRef(initial);
  const last = useRef({ state: 'loading' as LoadState, error: null as unknown });
  const setState = useCallback((next: LoadState) => {
    if (last.current.state === next) return;
    last.current.state = next;
    setShownState(next);
  }, []);
  const setError = useCallback((next: unknown) => {
    if (last.current.error === next) return;
    last.current.error = next;
    setShownError(next);
  }, []);
  // The request the load began with, as the screen last gave it.
  const own = useRef(request);
  const begun = useRef<Begun<A> | null>(null);
  const mounted = useRef(true);
  const latestOptions = useRef(options);
  useLayoutEffect(() => {
    latestOptions.current = options;
  });

  const hold = useCallback((next: T) => {
    if (next === held.current) return;
    held.current = next;
    setData(next);
  }, []);

  const ask = useCallback(
    (load: Begun<A>): Promise<boolean> => {
      const current = () => mounted.current && begun.current === load;
      const answer = load.request(load.controller.signal);
      if (answer === null) {
        if (current()) setState('idle');
        return Promise.resolve(false);
      }
      return answer.then(
        (value) => {
          if (!current()) return false;
          const { keep } = latestOptions.current;
          hold(keep ? keep(held.current, value) : (value as unknown as T));
          setState('loaded');
          return true;
        },
        (reason: unknown) => {
          if (!current()) return false;
          // A rejection without a reason still counts as a failure.
          setError(reason ?? new Error(String(reason)));
          setState('failed');
          latestOptions.current.failed?.(reason);
          return false;
        },
      );
    },
    [hold, setState, setError],
  );

  const begin = useCallback(
    (next: LoadRequest<A>) => {
      begun.current?.controller.abort();
      const load = { request: next, controller: new AbortController() };
      begun.current = load;
      setError(null);
      setState('loading');
      return ask(load);
    },
    [ask, setState, setError],
  );

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      begun.current?.controller.abort();
    };
  }, []);

  useEffect(
    () => {
      own.current = request;
      void begin(request);
    },
    // The caller's deps: the lint checks them where the hook is called (react-hooks' additionalHooks).
    // eslint-disable-next-line react-hooks/exhaustive-deps
    deps,
  );

  const reload = useCallback((next?: LoadRequest<A>) => begin(next ?? own.current), [begin]);
  const refresh = useCallback(() => {
    if (begun.current) void ask(begun.current);
  }, [ask]);
  const set = useCallback(
    (next: T | ((previous: T) => T)) =>
      hold(typeof next === 'function' ? (next as (previous: T) => T)(held.current) : next),
    [hold],
  );

  return { data, state, error, reload, refresh, set };
}

// Holds while the screen is shown: for the answers of its actions, which no later load replaces.
export function useShown(): StillCurrent {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return useCallback(() => mounted.current, []);
}
