import { ipc } from './ipc';

export type InvokeArgs = Record<string, unknown>;

// Calls a command by name. The shell's own commands are called by their bare names; guarded
// operations by their key, "plugin:<namespace>|<command>".
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  try {
    return ipc().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

// Listens for an event that the shell sends to pages. The returned function stops listening;
// calling it again does nothing.
export async function listen<T = unknown>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
): Promise<UnlistenFn> {
  const bridge = ipc();
  const id = bridge.addHandler((payload) => handler({ event, payload: payload as T }));
  try {
    await bridge.invoke('plugin:event|listen', { event, handler: id });
  } catch (error) {
    bridge.removeHandler(id);
    throw error;
  }
  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    bridge.removeHandler(id);
    bridge.invoke('plugin:event|unlisten', { event, handler: id }).catch(() => undefined);
  };
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit', { event, payload: payload ?? null });
}
