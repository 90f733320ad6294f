// Lines for the shell's standard output ("[ql-debug] " there). Logging never stops the boot.
import { invoke } from '@webshell/api/core';
import { recordLogLine } from '../shared/logRing';
import { isMacDebugOn } from './platform';
import './globals';

export const MAC_DEBUG_RING = 200;

export async function bootLog(line: string): Promise<void> {
  recordLogLine('log', [line]);
  try {
    await invoke('ql_debug_log', { line });
  } catch {
    // The line is lost; the boot goes on.
  }
}

export function macDebugLog(message: string): void {
  if (!isMacDebugOn()) return;
  let line = message;
  try {
    line = `[${new Date().toISOString()}] ${message}`;
  } catch {
    // keep the bare message
  }
  try {
    const ring = window.__ql_mac_debug ?? (window.__ql_mac_debug = []);
    ring.push(line);
    if (ring.length > MAC_DEBUG_RING) ring.splice(0, ring.length - MAC_DEBUG_RING);
  } catch {
    // the ring is a convenience
  }
  try {
    invoke('ql_debug_log', { line }).catch(() => undefined);
  } catch {
    // not awaited, not needed
  }
  try {
    console.log(line);
  } catch {
    // nothing left to tell
  }
}
