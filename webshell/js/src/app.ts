// Application information. Loaded on demand by the interface, so it becomes a chunk of its own.
import { invoke } from './core';

export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}
export function getName(): Promise<string> {
  return invoke<string>('plugin:app|name');
}
export function getIdentifier(): Promise<string> {
  return invoke<string>('plugin:app|identifier');
}
