import { useState, useSyncExternalStore } from 'react';
import { RestoreRunner } from './RestoreRunner';

// Redraws the calling component on every change of a runner: the one given (a run that may
// outlive the component), else one of the component's own. When the component goes, its
// subscription goes with it; a run in progress carries on unseen.
export function useRestoreRunner(given?: RestoreRunner | null): RestoreRunner {
  const [own] = useState(() => new RestoreRunner());
  const runner = given ?? own;
  useSyncExternalStore(runner.subscribe, () => runner.version);
  return runner;
}
