// The page side of the window shell's transport, injected at document creation after Qt's
// qwebchannel.js. Envelopes travel over the web channel object `ipc`; byte payloads go to the
// shell's loopback endpoint, whose address (with this page's token) the channel object carries:
// whole buffers by a fetch, streamed bodies over one WebSocket that the page keeps open.
import type { StagedBytes, WebshellIpc } from '../ipc';

interface ChannelSignal {
  connect(callback: (text: string) => void): void;
}

interface IpcObject {
  post(text: string): void;
  message: ChannelSignal;
  bytesEndpoint: string;
}

interface WebChannel {
  objects: { ipc?: IpcObject };
}

type WebChannelConstructor = new (
  transport: unknown,
  ready: (channel: WebChannel) => void,
) => WebChannel;

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

interface Reply {
  kind: 'reply';
  id: number;
  ok: boolean;
  value?: unknown;
}

interface HandlerDelivery {
  kind: 'handler';
  handler: number;
  payload?: unknown;
}

type Incoming = Reply | HandlerDelivery;

interface StreamReply {
  call: number;
  ok: boolean;
  value?: unknown;
  // A failed call left its staged bytes open in the shell, for another call.
  kept?: boolean;
}

// An upload whose bytes the shell could not keep, told as soon as it could not.
interface UploadFailure {
  upload: number;
  value?: unknown;
}

// What the page lets wait in the socket's send buffer before it reads on: the body never piles up
// in the page when the shell takes it more slowly than it arrives.
const HIGH_WATER = 8 * 1024 * 1024;
// A fetched body arrives in pieces of a few KiB to a few hundred, and each message costs the
// engine a round of its own: small pieces are gathered into messages of about this size. A piece
// this large goes as it is, as soon as it arrives: gathered into 1 MiB, a 1 MiB file waited for
// its whole body and a copy of it before its first byte was sent (8.5 ms against 11 here).
const MESSAGE_SIZE = 256 * 1024;

// Gathers small pieces of a body into messages of about MESSAGE_SIZE; a large piece goes as it is.
class Gatherer {
  private pieces: Uint8Array[] = [];
  private size = 0;

  // The message to send now, if this piece completes one.
  add(piece: Uint8Array): Uint8Array | null {
    if (this.size === 0 && piece.byteLength >= MESSAGE_SIZE) return piece;
    this.pieces.push(piece);
    this.size += piece.byteLength;
    return this.size >= MESSAGE_SIZE ? this.take() : null;
  }

  // What is gathered, as one message; null when nothing is.
  take(): Uint8Array | null {
    if (this.size === 0) return null;
    const message = this.pieces.length === 1 ? this.pieces[0] : new Uint8Array(this.size);
    if (this.pieces.length > 1) {
      let at = 0;
      for (const piece of this.pieces) {
        message.set(piece, at);
        at += piece.byteLength;
      }
    }
    this.pieces = [];
    this.size = 0;
    return message;
  }
}

// Each piece of a fetched body is a buffer of its own, dead once it is sent; the engine frees
// such buffers only at a collection, and collects only after tens of MiB of them. Where the
// shell offers the collector (the engine's --expose-gc), a young collection every few MiB frees
// them at once, so that a body's memory stays small however long it is. Every 16 MiB: every 8 MiB
// took a tenth more time for a restore of large files, and saved 6 MiB at the peak.
const SWEEP_EVERY = 16 * 1024 * 1024;
let unswept = 0;
function sweepPieces(bytes: number): void {
  unswept += bytes;
  if (unswept < SWEEP_EVERY) return;
  unswept = 0;
  const collect = (window as unknown as { gc?: (options?: { type: string }) => void }).gc;
  if (typeof collect === 'function') collect({ type: 'minor' });
}

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The WebSocket to the shell's endpoint. Binary messages append to the upload named last; a
// closed socket fails what waits on it, and the next upload opens a new one. An upload the shell
// could not keep fails alone, with the shell's reason.
class ByteSocket {
  readonly opened: Promise<void>;
  closed: string | null = null;
  private readonly socket: WebSocket;
  private current = 0;
  private readonly calls = new Map<number, { resolve(reply: StreamReply): void; reject(reason: unknown): void }>();
  private readonly failed = new Map<number, string>();
  private readonly watchers = new Map<number, () => void>();

  constructor(address: string) {
    this.socket = new WebSocket(address.replace(/^http/, 'ws'));
    this.socket.binaryType = 'arraybuffer';
    this.opened = new Promise((resolve, reject) => {
      this.socket.onopen = () => resolve();
      this.socket.onclose = (event) => {
        this.closed = `the connection closed (${event.code}${event.reason ? `: ${event.reason}` : ''})`;
        reject(this.closed);
        for (const call of this.calls.values()) call.reject(`byte transfer failed: ${this.closed}`);
        this.calls.clear();
        for (const watcher of this.watchers.values()) watcher();
      };
    });
    this.opened.catch(() => undefined);
    this.socket.onmessage = (event) => {
      if (typeof event.data !== 'string') return;
      let reply: StreamReply | UploadFailure;
      try {
        reply = JSON.parse(event.data) as StreamReply | UploadFailure;
      } catch {
        return;
      }
      if ('upload' in reply) {
        this.failed.set(reply.upload, typeof reply.value === 'string' ? reply.value : String(reply.value));
        this.watchers.get(reply.upload)?.();
        return;
      }
      const call = this.calls.get(reply.call);
      if (!call) return;
      this.calls.delete(reply.call);
      call.resolve(reply);
    };
  }

  // The shell's reason when it could not keep the upload's bytes, or the socket closed.
  failure(upload: number): string | undefined {
    return this.failed.get(upload) ?? (this.closed ? `byte transfer failed: ${this.closed}` : undefined);
  }

  // Calls `onFailed` once the shell says that it could not keep the upload's bytes.
  watch(upload: number, onFailed: (() => void) | null): void {
    if (onFailed) this.watchers.set(upload, onFailed);
    else this.watchers.delete(upload);
  }

  private text(message: Record<string, unknown>): void {
    if (this.closed) throw `byte transfer failed: ${this.closed}`;
    this.socket.send(JSON.stringify(message));
  }

  open(upload: number, sizeHint?: number, near?: string): void {
    this.text({
      op: 'open',
      upload,
      ...(sizeHint !== undefined ? { size: sizeHint } : {}),
      ...(near !== undefined ? { near } : {}),
    });
    this.current = upload;
  }

  async append(upload: number, chunk: Uint8Array): Promise<void> {
    if (this.current !== upload) {
      this.text({ op: 'to', upload });
      this.current = upload;
    }
    if (this.closed) throw `byte transfer failed: ${this.closed}`;
    this.socket.send(chunk);
    while (this.socket.bufferedAmount > HIGH_WATER && !this.closed && !this.failed.has(upload)) {
      await new Promise((resolve) => setTimeout(resolve, 1));
    }
  }

  drop(upload: number): void {
    this.failed.delete(upload);
    if (!this.closed) this.text({ op: 'drop', upload });
  }

  commit(upload: number, size: number, call: number, cmd: string, args: Record<string, unknown>): Promise<StreamReply> {
    this.failed.delete(upload);
    return new Promise((resolve, reject) => {
      try {
        this.text({ op: 'commit', upload, size, call, cmd, args });
        this.calls.set(call, { resolve, reject });
      } catch (error) {
        reject(error);
      }
    });
  }
}

interface Held {
  socket: ByteSocket;
  upload: number;
}

interface BridgeGlobals {
  QWebChannel?: WebChannelConstructor;
  qt?: { webChannelTransport?: unknown };
}

function installBridge(): void {
  if (window.__webshell_ipc) return;
  const globals = window as unknown as BridgeGlobals;

  const pending = new Map<number, Pending>();
  const handlers = new Map<number, (payload: unknown) => void>();
  let nextCall = 1;
  let nextHandler = 1;
  let channel: IpcObject | null = null;
  // Messages posted before the channel is ready, sent in order once it is.
  const outbox: string[] = [];
  const waiting: Array<(channel: IpcObject) => void> = [];

  function onMessage(text: string): void {
    let message: Incoming;
    try {
      message = JSON.parse(text) as Incoming;
    } catch {
      console.error('webshell: unreadable message from the shell');
      return;
    }
    if (message.kind === 'reply') {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value ?? null);
      else call.reject(message.value ?? null);
    } else if (message.kind === 'handler') {
      const handler = handlers.get(message.handler);
      if (!handler) return;
      try {
        handler(message.payload ?? null);
      } catch (error) {
        console.error(error);
      }
    }
  }

  function connected(object: IpcObject): void {
    object.message.connect(onMessage);
    channel = object;
    for (const text of outbox.splice(0)) object.post(text);
    for (const notify of waiting.splice(0)) notify(object);
  }

  function connect(): void {
    const transport = globals.qt?.webChannelTransport;
    const Channel = globals.QWebChannel;
    if (!transport || !Channel) {
      // The transport appears with the page's script context; try again shortly.
      setTimeout(connect, 5);
      return;
    }
    new Channel(transport, (web) => {
      const object = web.objects.ipc;
      if (object) connected(object);
      else console.error('webshell: the shell offers no channel object');
    });
  }

  function post(text: string): void {
    if (channel) channel.post(text);
    else outbox.push(text);
  }

  function ready(): Promise<IpcObject> {
    if (channel) return Promise.resolve(channel);
    return new Promise((resolve) => waiting.push(resolve));
  }

  let byteSocket: ByteSocket | null = null;
  let nextUpload = 1;
  // Staged bytes by their handle; a handle is taken once.
  const held = new WeakMap<StagedBytes, Held>();

  async function openByteSocket(): Promise<ByteSocket> {
    if (!byteSocket || byteSocket.closed) {
      const object = await ready();
      if (!byteSocket || byteSocket.closed) byteSocket = new ByteSocket(object.bytesEndpoint);
    }
    const socket = byteSocket;
    try {
      await socket.opened;
    } catch (error) {
      throw `byte transfer failed: ${failureText(error)}`;
    }
    return socket;
  }

  async function commitStaged(
    cmd: string,
    args: Record<string, unknown>,
    bytes: StagedBytes,
  ): Promise<unknown> {
    const staged = held.get(bytes);
    if (!staged) throw 'byte transfer failed: these bytes were already taken or dropped';
    held.delete(bytes);
    const reply = await staged.socket.commit(staged.upload, bytes.size, nextCall++, cmd, args ?? {});
    if (reply.ok) return reply.value ?? null;
    // Bytes the shell kept after a failed call (on a disk or in its memory) wait for another call,
    // or a drop.
    if (reply.kept) held.set(bytes, staged);
    throw reply.value ?? null;
  }

  const ipc: WebshellIpc = {
    invoke(cmd: string, payload: unknown): Promise<unknown> {
      const id = nextCall++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try {
          post(JSON.stringify({ id, cmd, payload: payload ?? null }));
        } catch (error) {
          pending.delete(id);
          reject(failureText(error));
        }
      });
    },

    async invokeBytes(
      cmd: string,
      args: Record<string, unknown>,
      bytes: Uint8Array | Blob | StagedBytes,
    ): Promise<unknown> {
      if (!(bytes instanceof Uint8Array) && !(bytes instanceof Blob)) {
        return commitStaged(cmd, args, bytes);
      }
      const object = await ready();
      const address =
        `${object.bytesEndpoint}&cmd=${encodeURIComponent(cmd)}` +
        `&args=${encodeURIComponent(JSON.stringify(args ?? {}))}`;
      let response: Response;
      try {
        // A Blob body with no type keeps this a simple request: no preflight. Wrapping a Blob
        // (a fetched body carries its response's type) refers to its bytes without copying them.
        response = await fetch(address, {
          method: 'POST',
          body: new Blob([bytes as Blob | Uint8Array<ArrayBuffer>]),
          credentials: 'omit',
          cache: 'no-store',
        });
      } catch (error) {
        throw `byte transfer failed: ${failureText(error)}`;
      }
      if (!response.ok) {
        const reason = await response.text().catch(() => '');
        throw `byte transfer refused (${response.status}): ${reason}`;
      }
      const reply = (await response.json()) as { ok: boolean; value?: unknown };
      if (!reply.ok) throw reply.value ?? null;
      return reply.value ?? null;
    },

    async stageBytes(body: ReadableStream<Uint8Array>, sizeHint?: number, near?: string): Promise<StagedBytes> {
      const reader = body.getReader();
      let socket: ByteSocket;
      try {
        socket = await openByteSocket();
      } catch (error) {
        reader.cancel().catch(() => undefined);
        throw error;
      }
      const upload = nextUpload++;
      const gathered = new Gatherer();
      let size = 0;
      try {
        socket.open(upload, sizeHint, near);
        // A shell that cannot keep the bytes says so at once: the body is read no further.
        socket.watch(upload, () => void reader.cancel().catch(() => undefined));
        for (;;) {
          const { done, value } = await reader.read();
          const failure = socket.failure(upload);
          if (failure !== undefined) throw failure;
          const message = done ? gathered.take() : gathered.add(value);
          if (message) await socket.append(upload, message);
          if (done) break;
          size += value.byteLength;
          sweepPieces(value.byteLength);
        }
      } catch (error) {
        reader.cancel().catch(() => undefined);
        socket.drop(upload);
        throw error;
      } finally {
        socket.watch(upload, null);
      }
      const bytes: StagedBytes = Object.freeze({ size });
      held.set(bytes, { socket, upload });
      return bytes;
    },

    dropBytes(bytes: StagedBytes): void {
      const staged = held.get(bytes);
      if (!staged) return;
      held.delete(bytes);
      staged.socket.drop(staged.upload);
    },

    addHandler(handler: (payload: unknown) => void): number {
      const id = nextHandler++;
      handlers.set(id, handler);
      return id;
    },

    removeHandler(id: number): void {
      handlers.delete(id);
    },
  };

  Object.defineProperty(window, '__webshell_ipc', {
    value: Object.freeze(ipc),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  connect();
}

installBridge();
