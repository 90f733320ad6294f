// The shell-command plug-in: sidecars and scoped programs, and opening addresses.
import { invoke } from './core';
import { ipc } from './ipc';

export interface SpawnOptions {
  cwd?: string;
  env?: Record<string, string>;
}

export interface TerminatedPayload {
  code: number | null;
  signal: number | null;
}

export interface ChildProcess {
  code: number | null;
  signal: number | null;
  stdout: string;
  stderr: string;
}

// What the plug-in sends to the handler of a started child.
export type CommandEvent =
  | { event: 'stdout'; data: string }
  | { event: 'stderr'; data: string }
  | { event: 'error'; data: string }
  | { event: 'terminated'; code: number | null; signal: number | null };

type Listener<T> = (value: T) => void;

class LineStream {
  private readonly listeners: Listener<string>[] = [];
  on(_event: 'data', listener: Listener<string>): this {
    this.listeners.push(listener);
    return this;
  }
  emit(line: string): void {
    for (const listener of this.listeners) listener(line);
  }
}

export class Child {
  constructor(readonly pid: number) {}
  kill(): Promise<void> {
    return invoke<void>('plugin:shell|kill', { pid: this.pid });
  }
}

export class Command {
  readonly stdout = new LineStream();
  readonly stderr = new LineStream();
  private readonly errorListeners: Listener<string>[] = [];
  private readonly closeListeners: Listener<TerminatedPayload>[] = [];

  private constructor(
    private readonly program: string,
    private readonly args: string[],
    private readonly sidecar: boolean,
    private readonly options: SpawnOptions,
  ) {}

  // A program packaged with the application, named as in its list of external binaries.
  static sidecar(program: string, args: string[] = [], options: SpawnOptions = {}): Command {
    return new Command(program, args, true, options);
  }

  // A program that the access tables name for pages.
  static create(program: string, args: string[] = [], options: SpawnOptions = {}): Command {
    return new Command(program, args, false, options);
  }

  on(event: 'error', listener: Listener<string>): this;
  on(event: 'close', listener: Listener<TerminatedPayload>): this;
  on(event: 'error' | 'close', listener: Listener<string> | Listener<TerminatedPayload>): this {
    if (event === 'error') this.errorListeners.push(listener as Listener<string>);
    else this.closeListeners.push(listener as Listener<TerminatedPayload>);
    return this;
  }

  async spawn(): Promise<Child> {
    const bridge = ipc();
    const handler = bridge.addHandler((raw) => {
      const message = raw as CommandEvent;
      switch (message.event) {
        case 'stdout':
          this.stdout.emit(message.data);
          break;
        case 'stderr':
          this.stderr.emit(message.data);
          break;
        case 'error':
          for (const listener of this.errorListeners) listener(message.data);
          break;
        case 'terminated':
          bridge.removeHandler(handler);
          for (const listener of this.closeListeners)
            listener({ code: message.code, signal: message.signal });
          break;
      }
    });
    try {
      const pid = await bridge.invoke('plugin:shell|spawn', this.request(handler));
      return new Child(pid as number);
    } catch (error) {
      bridge.removeHandler(handler);
      throw error;
    }
  }

  execute(): Promise<ChildProcess> {
    return invoke<ChildProcess>('plugin:shell|execute', this.request(undefined));
  }

  private request(handler: number | undefined): Record<string, unknown> {
    const options: Record<string, unknown> = { sidecar: this.sidecar };
    if (this.options.cwd !== undefined) options.cwd = this.options.cwd;
    if (this.options.env !== undefined) options.env = this.options.env;
    const request: Record<string, unknown> = { program: this.program, args: this.args, options };
    if (handler !== undefined) request.handler = handler;
    return request;
  }
}

// Opens an address with the system's handler; only http, https, mailto and tel are accepted.
export function open(url: string): Promise<void> {
  return invoke<void>('plugin:shell|open', { url });
}
