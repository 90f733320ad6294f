// A failed start keeps main hidden and the splash up, so the failure line goes to the splash, in
// place of its phase text. The two pages talk through the window shell's events, which both may
// use. The splash says when it listens: a line sent before that is sent again.
import { emit, listen } from '@webshell/api/core';

export const SPLASH_PHASE_EVENT = 'splash://phase';
export const SPLASH_LISTENING_EVENT = 'splash://listening';

export async function showOnSplash(line: string): Promise<void> {
  const send = () => emit(SPLASH_PHASE_EVENT, line).catch(() => undefined);
  // Listening first: a splash that starts listening after the line went out still gets it.
  await listen(SPLASH_LISTENING_EVENT, () => void send()).catch(() => undefined);
  await send();
}
