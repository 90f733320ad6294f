// The page's root: the App shell at once, with the boot sequence beside it; one line of error
// text instead when the local service cannot be had.
import { useEffect, useState } from 'react';
import { AppShell } from './AppShell';
import { runWindowRefresh } from '../boot/refresh';
import { runBootSequence } from '../boot/sequence';

export function Boot() {
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let unmounted = false;
    const onFocus = () => runWindowRefresh();
    window.addEventListener('focus', onFocus);
    void runBootSequence({ isUnmounted: () => unmounted, fail: setError });
    return () => {
      unmounted = true;
      window.removeEventListener('focus', onFocus);
    };
  }, []);

  if (error !== null) return <div>Backend failed to start: {error}</div>;
  return <AppShell />;
}
