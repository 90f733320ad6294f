// The page side of the transport, against a stand-in for Qt's web channel.
import type { WebshellIpc } from '../../ipc';

interface FakeObject {
  post: ReturnType<typeof vi.fn<(text: string) => void>>;
  message: { connect(callback: (text: string) => void): void };
  bytesEndpoint: string;
}

const posted: unknown[] = [];
let deliver: (text: string) => void = () => undefined;
let openChannel: () => void = () => undefined;

const object: FakeObject = {
  post: vi.fn((text: string) => {
    posted.push(JSON.parse(text));
  }),
  message: {
    connect(callback) {
      deliver = callback;
    },
  },
  bytesEndpoint: 'http://127.0.0.1:4321/bytes?token=abc',
};

class FakeChannel {
  objects = { ipc: object };
  constructor(_transport: unknown, ready: (channel: FakeChannel) => void) {
    openChannel = () => ready(this);
  }
}

let ipc: WebshellIpc;

// Opens the channel once: every test but the first needs it up, whichever of them runs first.
let channelOpen = false;
function channelUp(): void {
  if (channelOpen) return;
  channelOpen = true;
  openChannel();
}

beforeAll(async () => {
  const globals = window as unknown as Record<string, unknown>;
  globals.qt = { webChannelTransport: {} };
  globals.QWebChannel = FakeChannel;
  await import('../bridge');
  ipc = window.__webshell_ipc as WebshellIpc;
});

function reply(id: number, ok: boolean, value: unknown): void {
  deliver(JSON.stringify({ kind: 'reply', id, ok, value }));
}

function lastId(): number {
  return (posted[posted.length - 1] as { id: number }).id;
}

describe('the bridge', () => {
  it('holds calls made before the channel is up and sends them in order', async () => {
    const first = ipc.invoke('one', { a: 1 });
    const second = ipc.invoke('two', undefined);
    expect(object.post).not.toHaveBeenCalled();
    channelUp();
    expect(posted).toEqual([
      { id: 1, cmd: 'one', payload: { a: 1 } },
      { id: 2, cmd: 'two', payload: null },
    ]);
    reply(2, true, 'second');
    reply(1, false, 'first failed');
    await expect(second).resolves.toBe('second');
    await expect(first).rejects.toBe('first failed');
  });

  it('settles each call once and ignores replies it does not wait for', async () => {
    channelUp();
    const call = ipc.invoke('echo', 5);
    const id = lastId();
    reply(id + 100, true, 'stranger');
    reply(id, true, 'mine');
    reply(id, false, 'again');
    await expect(call).resolves.toBe('mine');
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    deliver('not json');
    expect(error).toHaveBeenCalledWith('webshell: unreadable message from the shell');
    error.mockRestore();
  });

  it('hands handler messages to the handler with that id until it is removed', () => {
    channelUp();
    const seen: unknown[] = [];
    const broken = ipc.addHandler(() => {
      throw new Error('handler bug');
    });
    const id = ipc.addHandler((payload) => seen.push(payload));
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    deliver(JSON.stringify({ kind: 'handler', handler: broken, payload: 0 }));
    deliver(JSON.stringify({ kind: 'handler', handler: id, payload: { n: 1 } }));
    ipc.removeHandler(id);
    deliver(JSON.stringify({ kind: 'handler', handler: id, payload: { n: 2 } }));
    expect(seen).toEqual([{ n: 1 }]);
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });
});

describe('byte calls', () => {
  beforeAll(channelUp);
  const fetchMock = vi.fn<(url: string, init: RequestInit) => Promise<Response>>();
  beforeEach(() => {
    fetchMock.mockReset();
    vi.stubGlobal('fetch', fetchMock);
  });
  afterEach(() => vi.unstubAllGlobals());

  it('posts exactly the view as a plain Blob to the endpoint with command and arguments', async () => {
    fetchMock.mockResolvedValue(new Response(JSON.stringify({ ok: true, value: 3 })));
    const buffer = new Uint8Array([9, 1, 2, 3, 9]);
    await expect(ipc.invokeBytes('plugin:fs|write_file', { path: '/a b/ü&=' }, buffer.subarray(1, 4)))
      .resolves.toBe(3);
    const [url, init] = fetchMock.mock.calls[0];
    const query = new URL(url).searchParams;
    expect(url.startsWith('http://127.0.0.1:4321/bytes?token=abc&')).toBe(true);
    expect(query.get('cmd')).toBe('plugin:fs|write_file');
    expect(JSON.parse(query.get('args') ?? '')).toEqual({ path: '/a b/ü&=' });
    expect(init.method).toBe('POST');
    const body = init.body as Blob;
    expect(body.type).toBe('');
    const content = await new Promise<ArrayBuffer>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.readAsArrayBuffer(body);
    });
    expect(Array.from(new Uint8Array(content))).toEqual([1, 2, 3]);
  });

  it('rejects with the command failure, the refusal or the network failure as text', async () => {
    fetchMock.mockResolvedValueOnce(new Response(JSON.stringify({ ok: false, value: 'forbidden path: /x' })));
    await expect(ipc.invokeBytes('c', {}, new Uint8Array(1))).rejects.toBe('forbidden path: /x');
    fetchMock.mockResolvedValueOnce(new Response('unknown token', { status: 403 }));
    await expect(ipc.invokeBytes('c', {}, new Uint8Array(1))).rejects.toBe(
      'byte transfer refused (403): unknown token',
    );
    fetchMock.mockRejectedValueOnce(new TypeError('Failed to fetch'));
    await expect(ipc.invokeBytes('c', {}, new Uint8Array(1))).rejects.toBe(
      'byte transfer failed: Failed to fetch',
    );
  });
});

// A WebSocket whose send buffer drains only when the test says so.
class FakeSocket {
  static last: FakeSocket | null = null;
  binaryType = 'blob';
  bufferedAmount = 0;
  draining = false; // when set, sent bytes leave the buffer at once
  sent: Array<string | number> = []; // texts as they are, binary messages by their size
  onopen: (() => void) | null = null;
  onclose: ((event: { code: number; reason: string }) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.last = this;
    queueMicrotask(() => this.onopen?.());
  }
  send(data: string | Uint8Array): void {
    if (typeof data === 'string') this.sent.push(data);
    else {
      this.sent.push(data.byteLength);
      if (!this.draining) this.bufferedAmount += data.byteLength;
    }
  }
  reply(message: unknown): void {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
}

describe('streamed bodies', () => {
  const MiB = 1024 * 1024;
  beforeAll(channelUp);
  beforeEach(() => vi.stubGlobal('WebSocket', FakeSocket));
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('reads the body on only while the socket keeps up, then commits it for the call', async () => {
    // The page looks at the socket again on a timer while it waits: fake time lets the test
    // give it as many looks as it likes.
    vi.useFakeTimers();
    let pulled = 0;
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (pulled === 40) controller.close();
        else {
          pulled++;
          controller.enqueue(new Uint8Array(MiB));
        }
      },
    }, { highWaterMark: 0 });
    const staged = ipc.stageBytes(body, 40 * MiB, '/r');
    await vi.waitFor(() => expect(pulled).toBeGreaterThan(8));
    // The socket takes nothing more: however long it stays so, the page stops reading with about
    // 8 MiB waiting in it.
    await vi.advanceTimersByTimeAsync(1000);
    const socket = FakeSocket.last as FakeSocket;
    expect(socket.url).toBe('ws://127.0.0.1:4321/bytes?token=abc');
    expect(pulled).toBeLessThanOrEqual(10);
    socket.draining = true;
    socket.bufferedAmount = 0;
    await vi.advanceTimersByTimeAsync(1);
    const bytes = await staged;
    expect(bytes.size).toBe(40 * MiB);
    expect(pulled).toBe(40);
    const [open, ...rest] = socket.sent;
    const upload = (JSON.parse(open as string) as { upload: number }).upload;
    expect(JSON.parse(open as string)).toEqual({ op: 'open', upload, size: 40 * MiB, near: '/r' });
    expect(rest).toEqual(Array(40).fill(MiB));

    const written = ipc.invokeBytes('plugin:fs|write_file', { path: '/r/a' }, bytes);
    const commit = JSON.parse(socket.sent[socket.sent.length - 1] as string) as { call: number };
    expect(commit).toEqual({ op: 'commit', upload, size: 40 * MiB, call: commit.call, cmd: 'plugin:fs|write_file', args: { path: '/r/a' } });
    socket.reply({ call: commit.call, ok: false, value: 'forbidden path: /r/a' });
    await expect(written).rejects.toBe('forbidden path: /r/a');
  });

  it('frees the pieces of a long body with a young collection every 16 MiB, where the shell offers the collector', async () => {
    const gc = vi.fn();
    vi.stubGlobal('gc', gc);
    let pieces = 0;
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (pieces++ === 640) controller.close();
        else controller.enqueue(new Uint8Array(64 * 1024));
      },
    });
    // 40 MiB, after whatever the tests before left uncounted.
    ipc.dropBytes(await ipc.stageBytes(body));
    expect(gc.mock.calls.length).toBeGreaterThanOrEqual(2);
    expect(gc.mock.calls.length).toBeLessThanOrEqual(3);
    expect(gc.mock.calls.every(([options]) => (options as { type: string }).type === 'minor')).toBe(true);
  });

  it('gathers the small pieces a fetched body arrives in into messages of about 256 KiB; a large piece goes as it is', async () => {
    let pieces = 0;
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (pieces++ === 2500) controller.close();
        else controller.enqueue(new Uint8Array(1000).fill(pieces & 255));
      },
    });
    const bytes = await ipc.stageBytes(body);
    const socket = FakeSocket.last as FakeSocket;
    const firstByte = socket.sent.length - [...socket.sent].reverse().findIndex((m) => typeof m === "string");
    const sent = socket.sent.slice(firstByte);
    expect(bytes.size).toBe(2_500_000);
    expect(sent).toEqual([...Array(9).fill(263_000), 133_000]);
    ipc.dropBytes(bytes);

    const large = [300_000, 700_000];
    const arriving = new ReadableStream<Uint8Array>({
      pull(controller) {
        const next = large.shift();
        if (next === undefined) controller.close();
        else controller.enqueue(new Uint8Array(next));
      },
    });
    const before = socket.sent.length;
    const whole = await ipc.stageBytes(arriving);
    expect(socket.sent.slice(before).filter((m) => typeof m !== 'string')).toEqual([300_000, 700_000]);
    ipc.dropBytes(whole);
  });

  it('a failed body is dropped in the shell; a closed socket fails what waits on it', async () => {
    let n = 0;
    const broken = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (n++ === 0) controller.enqueue(new Uint8Array(10));
        else controller.error(new TypeError('network error'));
      },
    });
    await expect(ipc.stageBytes(broken)).rejects.toThrow('network error');
    const socket = FakeSocket.last as FakeSocket;
    const messages = socket.sent.filter((m): m is string => typeof m === 'string').map((m) => JSON.parse(m));
    expect(messages[messages.length - 1]).toEqual({ op: 'drop', upload: messages[messages.length - 2].upload });

    const three = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(new Uint8Array(3));
        controller.close();
      },
    });
    const bytes = await ipc.stageBytes(three);
    const written = ipc.invokeBytes('c', {}, bytes);
    socket.onclose?.({ code: 1006, reason: '' });
    await expect(written).rejects.toBe('byte transfer failed: the connection closed (1006)');
  });

  // A long body: far more pieces than a refused upload may read.
  const endless = () => {
    let read = 0;
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        read++;
        if (read > 5000) controller.close();
        else controller.enqueue(new Uint8Array(4096));
      },
    }, { highWaterMark: 0 });
    return { body, read: () => read };
  };
  const once = (size: number) =>
    new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(new Uint8Array(size));
        controller.close();
      },
    });
  const texts = (socket: FakeSocket) =>
    socket.sent.filter((m): m is string => typeof m === 'string').map((m) => JSON.parse(m) as Record<string, unknown>);

  it('an upload the shell cannot keep fails at once with the shell’s reason, the body read no further; the socket serves on', async () => {
    const reason = 'failed to write /r: No space left on device (os error 28)';
    const { body, read } = endless();
    const staged = ipc.stageBytes(body, undefined, '/r');
    await vi.waitFor(() => expect(read()).toBeGreaterThan(3));
    const socket = FakeSocket.last as FakeSocket;
    socket.draining = true;
    socket.bufferedAmount = 0;
    const upload = texts(socket).at(-1)?.upload;
    socket.reply({ upload, ok: false, value: reason });
    await expect(staged).rejects.toBe(reason);
    const after = read();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(read()).toBe(after);
    expect(texts(socket).at(-1)).toEqual({ op: 'drop', upload });
    // The next body goes over the same socket.
    const next = await ipc.stageBytes(once(5));
    expect(FakeSocket.last).toBe(socket);
    expect(next.size).toBe(5);
    ipc.dropBytes(next);
  });

  it('a socket that closes while a body waits for its next piece fails it with the close, not as complete', async () => {
    let release: () => void = () => undefined;
    const body = new ReadableStream<Uint8Array>({
      async pull(controller) {
        await new Promise<void>((resolve) => (release = resolve));
        controller.enqueue(new Uint8Array(1));
      },
    }, { highWaterMark: 0 });
    const staged = ipc.stageBytes(body);
    await vi.waitFor(() => expect(FakeSocket.last?.sent.length).toBeGreaterThan(0));
    (FakeSocket.last as FakeSocket).onclose?.({ code: 1006, reason: '' });
    await expect(staged).rejects.toBe('byte transfer failed: the connection closed (1006)');
    release();
  });

  it('staged bytes a failed call left in the shell can be written again; others are taken', async () => {
    const bytes = await ipc.stageBytes(once(4));
    const socket = FakeSocket.last as FakeSocket;
    const commitOf = () => texts(socket).at(-1) as { call: number; upload: number };
    const first = ipc.invokeBytes('plugin:fs|write_file', { path: '/r/a' }, bytes);
    socket.reply({ call: commitOf().call, ok: false, value: 'path already exists: /r/a', kept: true });
    await expect(first).rejects.toBe('path already exists: /r/a');
    const second = ipc.invokeBytes('plugin:fs|write_file', { path: '/r/a_1' }, bytes);
    expect(commitOf()).toMatchObject({ op: 'commit', args: { path: '/r/a_1' } });
    socket.reply({ call: commitOf().call, ok: false, value: 'failed to write /r/a_1: Permission denied (os error 13)' });
    await expect(second).rejects.toBe('failed to write /r/a_1: Permission denied (os error 13)');
    await expect(ipc.invokeBytes('c', {}, bytes)).rejects.toBe('byte transfer failed: these bytes were already taken or dropped');
  });
});
