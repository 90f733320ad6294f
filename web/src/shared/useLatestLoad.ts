// A screen's answers belong on screen only while the screen is shown and nothing newer has
// replaced what they would set: a later load of the same value, or the user's own change of it.
// This is the one place that keeps that rule; screens ask it instead of keeping flags.
import { useEffect, useState } from 'react';

// Holds while an answer may still be shown.
export type StillCurrent = () => boolean;

export interface LatestLoad {
  // Begins a load: its check fails once the screen has gone or a later begin or touch came.
  begin(): StillCurrent;
  // The user set the value: answers of loads begun before no longer change it.
  touch(): void;
  // Holds while the screen is shown; for answers that nothing later replaces (an action's).
  shown: StillCurrent;
}

interface MountedLoad extends LatestLoad {
  mount(): () => void;
}

function latestLoad(): MountedLoad {
  let latest = 0;
  let mounted = true;
  const shown = () => mounted;
  return {
    begin() {
      const mine = ++latest;
      return () => mounted && mine === latest;
    },
    touch() {
      latest += 1;
    },
    shown,
    mount() {
      mounted = true;
      return () => {
        mounted = false;
      };
    },
  };
}

// One object for the life of the component, so that effects may list it without rerunning.
export function useLatestLoad(): LatestLoad {
  const [load] = useState(latestLoad);
  useEffect(() => load.mount(), [load]);
  return load;
}
