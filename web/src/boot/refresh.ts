// Callbacks run on every focus of the window; a screen registers one to reload its data.
type RefreshCallback = () => void;

const registry = new Set<RefreshCallback>();

export function onWindowRefresh(callback: RefreshCallback): () => void {
  registry.add(callback);
  return () => {
    registry.delete(callback);
  };
}

export function runWindowRefresh(): void {
  // A snapshot: callbacks added or removed during the run count from the next one.
  for (const callback of [...registry]) {
    try {
      const result: unknown = callback();
      if (result instanceof Promise) result.catch(() => undefined);
    } catch {
      // one failing screen must not keep the others stale
    }
  }
}
