// The listeners of a piece of plain state and a number that grows with every change of it: what
// a component needs to follow the state with useSyncExternalStore.
export class ChangeSignal {
  private _version = 0;
  private readonly listeners = new Set<() => void>();

  get version(): number {
    return this._version;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  notify(): void {
    this._version += 1;
    for (const listener of [...this.listeners]) listener();
  }
}
