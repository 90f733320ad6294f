// A fake window shell for tests. It installs the bridge that the real shell injects into pages
// (window.__webshell_ipc), so the page API modules ('@webshell/api/core', shell, dialog, fs, path,
// app, window) run unchanged on top of it: no vi.mock needed.
//
//   const shell = fakeShell();
//   shell.answer('app_ready', () => null);
//   shell.answer('plugin:dialog|open', () => 'D:\\Restore');
//   shell.emit('nav', 'queue');
//   shell.calls('ql_debug_log').map((c) => c.args.line)
//   shell.onSpawn((spawn) => { spawn.stdout('ready'); return 4242; });
//
// Commands without an answer resolve with null. An answer that throws rejects the call with
// what it threw (the shell rejects with plain texts: throw 'some text'). setup.ts removes the
// fake after every test. Once the test that made it has ended (testLife.ts) it answers no call
// and delivers no event: what that test left running stops there.
import type { StagedBytes, WebshellIpc } from '@webshell/api/ipc';
import { hasEnded, liveTest, whileTestLives } from './testLife';

export interface ShellCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeSpawn {
  program: string;
  args: string[];
  options: Record<string, unknown>;
  stdout(line: string): void;
  stderr(line: string): void;
  error(text: string): void;
  terminated(code: number | null, signal?: number | null): void;
}

type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  answer(cmd: string, answer: Answer): FakeShell;
  // Started sidecars and programs; the handler gives the pid, or throws to refuse the start.
  onSpawn(handler: (spawn: FakeSpawn) => number): FakeShell;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  readonly log: ShellCall[];
  calls(cmd: string): ShellCall[];
  readonly spawns: FakeSpawn[];
  readonly bytes: { cmd: string; args: Record<string, unknown>; bytes: Uint8Array | Blob }[];
  answerBytes(cmd: string, answer: (args: Record<string, unknown>, bytes: Uint8Array | Blob) => unknown): FakeShell;
}

let installed = false;

export function fakeShell(): FakeShell {
  const life = liveTest();
  const handlers = new Map<number, (payload: unknown) => void>();
  const listeners: { event: string; handler: number }[] = [];
  const answers = new Map<string, Answer>();
  const byteAnswers = new Map<string, (args: Record<string, unknown>, bytes: Uint8Array | Blob) => unknown>();
  const log: ShellCall[] = [];
  const spawns: FakeSpawn[] = [];
  const bytes: FakeShell['bytes'] = [];
  // Staged bodies, read whole here: the fake shell holds them as the real one does.
  const staged = new Map<StagedBytes, Uint8Array>();
  let nextHandler = 1;
  let spawnHandler: (spawn: FakeSpawn) => number = () => 1000 + spawns.length;

  const deliver = (handler: number, payload: unknown) => {
    if (!hasEnded(life)) handlers.get(handler)?.(payload);
  };
  const answerWhileLive = <T>(call: () => Promise<T>): Promise<T> =>
    hasEnded(life) ? new Promise<T>(() => undefined) : whileTestLives(life, call());

  const route = (cmd: string, args: Record<string, unknown>): unknown => {
    switch (cmd) {
      case 'plugin:event|listen':
        listeners.push({ event: String(args.event), handler: Number(args.handler) });
        return null;
      case 'plugin:event|unlisten': {
        const at = listeners.findIndex((l) => l.event === args.event && l.handler === args.handler);
        if (at >= 0) listeners.splice(at, 1);
        return null;
      }
      case 'plugin:shell|spawn': {
        const handler = Number(args.handler);
        const spawn: FakeSpawn = {
          program: String(args.program),
          args: (args.args as string[]) ?? [],
          options: (args.options as Record<string, unknown>) ?? {},
          stdout: (line) => deliver(handler, { event: 'stdout', data: line }),
          stderr: (line) => deliver(handler, { event: 'stderr', data: line }),
          error: (text) => deliver(handler, { event: 'error', data: text }),
          terminated: (code, signal = null) => deliver(handler, { event: 'terminated', code, signal }),
        };
        spawns.push(spawn);
        return spawnHandler(spawn);
      }
    }
    const answer = answers.get(cmd);
    return answer ? answer(args) : null;
  };

  const ipc: WebshellIpc = {
    invoke(cmd, payload) {
      return answerWhileLive(() => {
        const args = (payload ?? {}) as Record<string, unknown>;
        log.push({ cmd, args });
        return new Promise((resolve, reject) => {
          try {
            resolve(route(cmd, args));
          } catch (error) {
            reject(error);
          }
        });
      });
    },
    invokeBytes(cmd, args, given) {
      return answerWhileLive(() => {
        const data = given instanceof Uint8Array || given instanceof Blob ? given : staged.get(given);
        staged.delete(given as StagedBytes);
        if (!data) return Promise.reject('byte transfer failed: these bytes were already taken or dropped');
        log.push({ cmd, args });
        bytes.push({ cmd, args, bytes: data });
        return new Promise((resolve, reject) => {
          try {
            const answer = byteAnswers.get(cmd);
            resolve(answer ? answer(args, data) : null);
          } catch (error) {
            reject(error);
          }
        });
      });
    },
    stageBytes(body) {
      return answerWhileLive(async () => {
        const data = new Uint8Array(await new Response(body).arrayBuffer());
        const handle: StagedBytes = Object.freeze({ size: data.length });
        staged.set(handle, data);
        return handle;
      });
    },
    dropBytes(handle) {
      staged.delete(handle);
    },
    addHandler(handler) {
      const id = nextHandler++;
      handlers.set(id, handler);
      return id;
    },
    removeHandler(id) {
      handlers.delete(id);
    },
  };

  window.__webshell_ipc = ipc;
  installed = true;

  const shell: FakeShell = {
    answer(cmd, answer) {
      answers.set(cmd, answer);
      return shell;
    },
    answerBytes(cmd, answer) {
      byteAnswers.set(cmd, answer);
      return shell;
    },
    onSpawn(handler) {
      spawnHandler = handler;
      return shell;
    },
    emit(event, payload) {
      for (const l of listeners.filter((l) => l.event === event)) deliver(l.handler, payload);
    },
    listenerCount(event) {
      return listeners.filter((l) => l.event === event).length;
    },
    log,
    calls(cmd) {
      return log.filter((c) => c.cmd === cmd);
    },
    spawns,
    bytes,
  };
  return shell;
}

export function removeFakeShell(): void {
  if (!installed) return;
  installed = false;
  delete window.__webshell_ipc;
}
