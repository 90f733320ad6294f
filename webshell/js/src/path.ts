// The path service of the window shell.
import { invoke } from './core';

export function join(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths });
}
export function dirname(path: string): Promise<string> {
  return invoke<string>('plugin:path|dirname', { path });
}
export function basename(path: string, ext?: string): Promise<string> {
  return invoke<string>('plugin:path|basename', ext === undefined ? { path } : { path, ext });
}
export function extname(path: string): Promise<string> {
  return invoke<string>('plugin:path|extname', { path });
}
export function normalize(path: string): Promise<string> {
  return invoke<string>('plugin:path|normalize', { path });
}
export function resolve(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|resolve', { paths });
}
export function isAbsolute(path: string): Promise<boolean> {
  return invoke<boolean>('plugin:path|is_absolute', { path });
}
