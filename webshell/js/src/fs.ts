// The file-system plug-in. Every path must lie inside the plug-in's scope; a refusal reads
// "forbidden path: " and the path. Failures arrive as bare texts.
import { invoke } from './core';
import { ipc, type StagedBytes } from './ipc';

export type { StagedBytes };

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: number | null; // milliseconds since the epoch
  atime: number | null;
  birthtime: number | null;
  readonly: boolean;
}

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

export function stat(path: string): Promise<FileInfo> {
  return invoke<FileInfo>('plugin:fs|stat', { path });
}
export function lstat(path: string): Promise<FileInfo> {
  return invoke<FileInfo>('plugin:fs|lstat', { path });
}
export function exists(path: string): Promise<boolean> {
  return invoke<boolean>('plugin:fs|exists', { path });
}
export function readDir(path: string): Promise<DirEntry[]> {
  return invoke<DirEntry[]>('plugin:fs|read_dir', { path });
}
export function mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  return invoke<void>('plugin:fs|mkdir', { path, options });
}
export function remove(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  return invoke<void>('plugin:fs|remove', { path, options });
}
export function rename(oldPath: string, newPath: string): Promise<void> {
  return invoke<void>('plugin:fs|rename', { oldPath, newPath });
}
export function copyFile(fromPath: string, toPath: string): Promise<void> {
  return invoke<void>('plugin:fs|copy_file', { fromPath, toPath });
}
export function truncate(path: string, len = 0): Promise<void> {
  return invoke<void>('plugin:fs|truncate', { path, len });
}
export function readTextFile(path: string): Promise<string> {
  return invoke<string>('plugin:fs|read_text_file', { path });
}
export function writeTextFile(path: string, data: string): Promise<void> {
  return invoke<void>('plugin:fs|write_text_file', { path, data });
}

// The whole file; the plug-in answers its bytes as base64 text.
export async function readFile(path: string): Promise<Uint8Array> {
  const text = await invoke<string>('plugin:fs|read_file', { path });
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Streams a body (a fetched response's) into the shell as it arrives, for a later `writeFile`:
// the page never holds it whole. Held bytes that are not written are let go with `dropBytes`.
// With `near`, the folder that the write will go below, the shell keeps the bytes on that disk
// while they arrive, so that the write does not copy them.
export function stageBytes(body: ReadableStream<Uint8Array>, sizeHint?: number, near?: string): Promise<StagedBytes> {
  try {
    return ipc().stageBytes(body, sizeHint, near);
  } catch (error) {
    return Promise.reject(error);
  }
}

export function dropBytes(bytes: StagedBytes): void {
  ipc().dropBytes(bytes);
}

export interface WriteFileOptions {
  // Make the file only if nothing is at its path at that very moment (the test and the write are
  // one step): the write then fails with "path already exists: " and the path, and what is there
  // stays as it was. Without it the new content replaces whatever is there, whole, in one step.
  createNew?: boolean;
}

// Makes the file, or replaces its whole content, with exactly these bytes, in one call. A Blob is
// handed on as it is, without reading it into the page; staged bytes are taken by a write that
// succeeds, and stay held after one that fails, until another write or `dropBytes`.
export function writeFile(path: string, data: Uint8Array | Blob | StagedBytes, options: WriteFileOptions = {}): Promise<void> {
  try {
    const args = options.createNew ? { path, options: { createNew: true } } : { path };
    return ipc().invokeBytes('plugin:fs|write_file', args, data) as Promise<void>;
  } catch (error) {
    return Promise.reject(error);
  }
}
