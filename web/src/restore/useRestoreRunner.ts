import { useState, useSyncExternalStore } from 'react';
import { RestoreRunner } from './RestoreRunner';

// A runner of the calling component's own, redrawing it on every change. When the component
// goes, its subscription goes with it; a run in progress carries on unseen.
export function useRestoreRunner(): RestoreRunner {
  const [runner] = useState(() => new RestoreRunner());
  useSyncExternalStore(runner.subscribe, () => runner.version);
  return runner;
}
