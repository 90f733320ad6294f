// The page side of the window shell's transport, injected at document creation after Qt's
// qwebchannel.js. Envelopes travel over the web channel object `ipc`; byte payloads go by a
// fetch to the shell's loopback endpoint, whose address (with this page's token) the channel
// object carries.
import type { WebshellIpc } from '../ipc';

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

  function failureText(error: unknown): string {
    return error instanceof Error ? error.message : String(error);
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
      bytes: Uint8Array | Blob,
    ): Promise<unknown> {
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
