// The page's own window. The access tables refuse showing and focusing it from pages; the calls
// exist so that a refusal reaches the caller as a rejected promise.
import { invoke } from './core';

export interface CurrentWindow {
  show(): Promise<void>;
  setFocus(): Promise<void>;
}

export function getCurrentWindow(): CurrentWindow {
  return {
    show: () => invoke<void>('plugin:window|show'),
    setFocus: () => invoke<void>('plugin:window|set_focus'),
  };
}
