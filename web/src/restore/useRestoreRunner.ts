import { useEffect, useRef, useState } from 'react';
import { RestoreRunner } from './RestoreRunner';

// Passes a source's change notices on at most once per animation frame: a run changes the
// runner several times per file, far more often than a screen can show.
function oncePerFrame(subscribe: (listener: () => void) => () => void, redraw: () => void): () => void {
  let frame: number | null = null;
  const unsubscribe = subscribe(() => {
    if (frame === null) {
      frame = requestAnimationFrame(() => {
        frame = null;
        redraw();
      });
    }
  });
  return () => {
    unsubscribe();
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
  };
}

// Redraws the calling component at most once per animation frame while the runner changes.
// A change between the render and the subscription is caught up with at the next frame.
export function useRunnerRedraw(runner: RestoreRunner): void {
  const [, setFrame] = useState(0);
  const drawn = useRef(runner.version);
  drawn.current = runner.version;
  useEffect(() => {
    const redraw = () => setFrame((n) => n + 1);
    const stop = oncePerFrame(runner.subscribe, redraw);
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

// Redraws the calling component at most once per frame on changes of a runner: the one given
// (a run that may outlive the component), else one of the component's own. When the component
// goes, its subscription goes with it; a run in progress carries on unseen.
export function useRestoreRunner(given?: RestoreRunner | null): RestoreRunner {
  const [own] = useState(() => new RestoreRunner());
  const runner = given ?? own;
  useRunnerRedraw(runner);
  return runner;
}
