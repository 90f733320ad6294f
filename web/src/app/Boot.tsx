// The page's root: the App shell at once, with the boot sequence beside it; one line of error
// text instead when the local service cannot be had.
import { useEffect, useState } from 'react';
import { AppShell } from './AppShell';
import { runWindowRefresh } from '../boot/refresh';
import { runBootSequence } from '../boot/sequence';
import { showOnSplash } from '../boot/splashPhase';

export const failureLine = (message: string) => `Backend failed to start: ${message}`;

export function Boot() {
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let unmounted = false;
    const onFocus = () => runWindowRefresh();
    window.addEventListener('focus', onFocus);
    const fail = (message: string) => {
      setError(message);
      // main stays hidden after a failed start: the splash is what the user sees.
      void showOnSplash(failureLine(message));
    };
    void runBootSequence({ isUnmounted: () => unmounted, fail });
    return () => {
      unmounted = true;
      window.removeEventListener('focus', onFocus);
    };
  }, []);

  if (error !== null) return <div>{failureLine(error)}</div>;
  return <AppShell />;
}
