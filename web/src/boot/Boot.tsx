import { useEffect, useState } from 'react';
import { AppShell } from '../app/AppShell';
import { runWindowRefresh } from './refresh';
import { runBootSequence } from './sequence';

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
