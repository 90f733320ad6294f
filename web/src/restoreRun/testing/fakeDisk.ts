// An in-memory disk behind fakes of the path service and the file-system plug-in, for tests.
// POSIX paths; failures are bare texts as the plug-in delivers them; operations outside the
// allowed folders fail with "forbidden path: <path>".

import type { StagedBytes } from '@webshell/api/fs';

type Entry = { kind: 'dir' } | { kind: 'file'; data: Uint8Array };

export interface DiskCall {
  op: 'stat' | 'readDir' | 'mkdir' | 'writeFile' | 'remove';
  path: string;
}

function normalize(path: string): string {
  const parts: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return `/${parts.join('/')}`;
}

function parentOf(path: string): string {
  const p = normalize(path);
  const cut = p.lastIndexOf('/');
  return cut <= 0 ? '/' : p.slice(0, cut);
}

class FakeDisk {
  entries = new Map<string, Entry>();
  allowed: string[] = ['/'];
  calls: DiskCall[] = [];
  // Called before every plug-in operation; throwing (a text) fails it.
  intercept: ((call: DiskCall) => void) | null = null;

  reset(): void {
    this.entries = new Map([['/', { kind: 'dir' }]]);
    this.allowed = ['/'];
    this.calls = [];
    this.intercept = null;
    this.held = new Map();
    this.stagedNear = [];
    this.stagingRefusal = null;
  }

  dir(path: string): void {
    let current = '';
    for (const part of normalize(path).split('/').filter(Boolean)) {
      current += `/${part}`;
      if (!this.entries.has(current)) this.entries.set(current, { kind: 'dir' });
    }
  }

  file(path: string, content: string | Uint8Array): void {
    this.dir(parentOf(path));
    const data = typeof content === 'string' ? new TextEncoder().encode(content) : content;
    this.entries.set(normalize(path), { kind: 'file', data });
  }

  text(path: string): string | undefined {
    const entry = this.entries.get(normalize(path));
    return entry?.kind === 'file' ? new TextDecoder().decode(entry.data) : undefined;
  }

  files(): string[] {
    return [...this.entries].filter(([, e]) => e.kind === 'file').map(([p]) => p).sort();
  }

  private check(call: DiskCall): string {
    this.calls.push(call);
    this.intercept?.(call);
    const path = normalize(call.path);
    if (!this.allowed.some((root) => root === '/' || path === root || path.startsWith(`${root}/`))) {
      throw `forbidden path: ${call.path}`;
    }
    return path;
  }

  async stat(path: string) {
    const p = this.check({ op: 'stat', path });
    const entry = this.entries.get(p);
    if (!entry) throw 'No such file or directory (os error 2)';
    return {
      isFile: entry.kind === 'file',
      isDirectory: entry.kind === 'dir',
      isSymlink: false,
      size: entry.kind === 'file' ? entry.data.length : 0,
      mtime: null,
      atime: null,
      birthtime: null,
      readonly: false,
    };
  }

  async readDir(path: string) {
    const p = this.check({ op: 'readDir', path });
    if (this.entries.get(p)?.kind !== 'dir') throw 'No such file or directory (os error 2)';
    const prefix = p === '/' ? '/' : `${p}/`;
    return [...this.entries]
      .filter(([q]) => q !== p && q.startsWith(prefix) && !q.slice(prefix.length).includes('/'))
      .map(([q, e]) => ({ name: q.slice(prefix.length), isFile: e.kind === 'file', isDirectory: e.kind === 'dir', isSymlink: false }));
  }

  async mkdir(path: string) {
    const p = this.check({ op: 'mkdir', path });
    if (this.entries.has(p)) throw 'File exists (os error 17)';
    if (this.entries.get(parentOf(p))?.kind !== 'dir') throw 'No such file or directory (os error 2)';
    this.entries.set(p, { kind: 'dir' });
  }

  // Bodies handed to the shell and not yet written or dropped.
  held = new Map<StagedBytes, Uint8Array>();
  // The folder each body was staged near, in order.
  stagedNear: Array<string | undefined> = [];
  // The shell's text when it refuses the bodies handed to it, as a full disk does.
  stagingRefusal: string | null = null;

  async stageBytes(body: ReadableStream<Uint8Array>, _sizeHint?: number, near?: string): Promise<StagedBytes> {
    this.stagedNear.push(near);
    if (this.stagingRefusal !== null) {
      void body.cancel().catch(() => undefined);
      throw this.stagingRefusal;
    }
    const data = new Uint8Array(await new Response(body).arrayBuffer());
    const handle: StagedBytes = Object.freeze({ size: data.length });
    this.held.set(handle, data);
    return handle;
  }

  dropBytes(handle: StagedBytes): void {
    this.held.delete(handle);
  }

  // As the plug-in writes: staged bytes are taken by a write that succeeds and stay held after
  // one that fails (they wait on the disk); under `createNew` a taken place fails the write.
  async writeFile(path: string, written: Uint8Array | Blob | StagedBytes, options: { createNew?: boolean } = {}) {
    let data: Uint8Array;
    if (written instanceof Uint8Array) data = written;
    else if (written instanceof Blob) data = new Uint8Array(await written.arrayBuffer());
    else {
      const staged = this.held.get(written);
      if (!staged) throw 'byte transfer failed: these bytes were already taken or dropped';
      data = staged;
    }
    const p = this.check({ op: 'writeFile', path });
    if (this.entries.get(parentOf(p))?.kind !== 'dir') throw `path not found: ${path}: No such file or directory (os error 2)`;
    // A folder is a taken place as a file is, and no file to be replaced.
    if (options.createNew && this.entries.has(p)) throw `path already exists: ${path}: File exists (os error 17)`;
    if (this.entries.get(p)?.kind === 'dir') throw `failed to write ${path}: Is a directory (os error 21)`;
    this.entries.set(p, { kind: 'file', data: new Uint8Array(data) });
    if (!(written instanceof Uint8Array) && !(written instanceof Blob)) this.held.delete(written);
  }

  async remove(path: string) {
    const p = this.check({ op: 'remove', path });
    if (!this.entries.has(p)) throw `path not found: ${path}: No such file or directory (os error 2)`;
    this.entries.delete(p);
  }
}

export const disk = new FakeDisk();
disk.reset();

export const fsModule = {
  stat: (path: string) => disk.stat(path),
  readDir: (path: string) => disk.readDir(path),
  mkdir: (path: string) => disk.mkdir(path),
  writeFile: (path: string, data: Uint8Array | Blob | StagedBytes, options?: { createNew?: boolean }) =>
    disk.writeFile(path, data, options),
  remove: (path: string) => disk.remove(path),
  stageBytes: (body: ReadableStream<Uint8Array>, sizeHint?: number, near?: string) =>
    disk.stageBytes(body, sizeHint, near),
  dropBytes: (handle: StagedBytes) => disk.dropBytes(handle),
};

export const pathModule = {
  join: async (...paths: string[]) => normalize(paths.join('/')),
  dirname: async (path: string) => parentOf(path),
};
