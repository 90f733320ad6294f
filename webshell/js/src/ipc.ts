// The contract between the page API and the bridge that the window shell injects into every
// page at document creation. The bridge owns the transport; the page API only calls it.

// Bytes streamed into the shell and held there until one byte call takes them; the page keeps only
// this handle. `size` is the number of bytes held.
export interface StagedBytes {
  readonly size: number;
}

export interface WebshellIpc {
  // Sends {id, cmd, payload}; resolves with the reply's value or rejects with its error value
  // (for the shell's own commands and most plug-in refusals, a plain text).
  invoke(cmd: string, payload: unknown): Promise<unknown>;
  // A call whose payload is raw bytes (a file write). `args` travel beside the bytes. Staged bytes
  // are taken by a call that succeeds; one that fails leaves them held when the shell kept them
  // (bytes staged on a disk), for another call or `dropBytes`.
  invokeBytes(
    cmd: string,
    args: Record<string, unknown>,
    bytes: Uint8Array | Blob | StagedBytes,
  ): Promise<unknown>;
  // Streams `body` into the shell while it arrives (a fetched response's body, say), so that it is
  // never whole in the page. Rejects with the stream's own error when reading it fails, and with
  // the shell's text (a string) when the shell cannot take the bytes: the transfer failed, or the
  // shell could not keep them (too many held in memory, a disk that refused them), which ends
  // the body's reading at once.
  // `sizeHint` is the expected length, when known. `near` is the folder that the bytes will be
  // written below, when known: the shell then keeps them on that folder's disk as they arrive.
  stageBytes(body: ReadableStream<Uint8Array>, sizeHint?: number, near?: string): Promise<StagedBytes>;
  // Lets staged bytes go without a call; nothing happens to bytes already taken.
  dropBytes(bytes: StagedBytes): void;
  // Local handlers that native code addresses by id (event listeners, child process output).
  addHandler(handler: (payload: unknown) => void): number;
  removeHandler(id: number): void;
}

declare global {
  interface Window {
    __webshell_ipc?: WebshellIpc;
  }
}

export function ipc(): WebshellIpc {
  const bridge = typeof window === 'undefined' ? undefined : window.__webshell_ipc;
  if (!bridge) throw new Error('The window shell bridge is not available in this page.');
  return bridge;
}
