import { useEffect, useRef, useState } from 'react';
import { RestoreRunner } from './RestoreRunner';

// The least time between two redraws while a run goes on. A run changes the runner several times
// per file, and every redraw of the window costs the engine several milliseconds of the threads
// that the run's own requests and file writes then wait for: drawn at every frame, a run of small
// files took half as long again as one drawn ten times a second.
export const REDRAW_INTERVAL_MS = 100;

// Passes a runner's change notices on as redraws at most once per REDRAW_INTERVAL_MS, each at an
// animation frame. A change of the run's state (a start, an end, a cancel) and every change once
// the run's last file has ended are drawn at the next frame, without waiting out the interval.
function throttledRedraws(runner: RestoreRunner, redraw: () => void): () => void {
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let drawnAt = -Infinity;
  let drawnState = runner.state;
  const draw = () => {
    frame = null;
    drawnAt = performance.now();
    drawnState = runner.state;
    redraw();
  };
  const atNextFrame = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (frame === null) frame = requestAnimationFrame(draw);
  };
  const unsubscribe = runner.subscribe(() => {
    if (frame !== null) return;
    const atOnce = runner.state !== drawnState || !runner.inProgress;
    const wait = atOnce ? 0 : drawnAt + REDRAW_INTERVAL_MS - performance.now();
    if (wait <= 0) atNextFrame();
    else if (timer === null) timer = setTimeout(atNextFrame, wait);
  });
  return () => {
    unsubscribe();
    if (frame !== null) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    frame = null;
    timer = null;
  };
}

// Redraws the calling component while the runner changes, at most once per REDRAW_INTERVAL_MS.
// A change between the render and the subscription is caught up with at the next frame.
export function useRunnerRedraw(runner: RestoreRunner): void {
  const [, setFrame] = useState(0);
  const drawn = useRef(runner.version);
  drawn.current = runner.version;
  useEffect(() => {
    const redraw = () => setFrame((n) => n + 1);
    const stop = throttledRedraws(runner, redraw);
    if (runner.version !== drawn.current) {
      const frame = requestAnimationFrame(redraw);
      return () => {
        cancelAnimationFrame(frame);
        stop();
      };
    }
    return stop;
  }, [runner]);
}

// Redraws the calling component, as useRunnerRedraw does, on changes of a runner: the one given
// (a run that may outlive the component), else one of the component's own. When the component
// goes, its subscription goes with it; a run in progress carries on unseen.
export function useRestoreRunner(given?: RestoreRunner | null): RestoreRunner {
  const [own] = useState(() => new RestoreRunner());
  const runner = given ?? own;
  useRunnerRedraw(runner);
  return runner;
}
