// Decides once, at start-up, whether the local service has a signed-in user stored.
import { apiFetch, isOk } from '../api/client';
import type { UserProfile } from '../api/types';
import { waitForService } from '../boot/backend';
import { textOf } from '../shared/text';

export const STARTUP_RACE_MS = 20_000;

// 'signed-out' for a refused reply or nobody stored; null when the test could not tell (no
// connection, a body that is not JSON): then nothing changes.
export type StartupVerdict = 'signed-in' | 'signed-out' | null;

export function isSignedInProfile(profile: UserProfile | null): boolean {
  const email = textOf(profile?.email).trim();
  return profile?.registered === true && email !== '';
}

export async function waitForServiceRaced(): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, STARTUP_RACE_MS);
  });
  try {
    await Promise.race([waitForService().then(() => undefined, () => undefined), deadline]);
  } finally {
    clearTimeout(timer);
  }
}

export async function checkStartupSignIn(): Promise<StartupVerdict> {
  await waitForServiceRaced();
  try {
    const response = await apiFetch('/v2/user/me', { method: 'GET', cache: 'no-store' });
    if (!isOk(response.status)) return 'signed-out';
    const profile = (await response.json()) as UserProfile | null;
    return isSignedInProfile(profile) ? 'signed-in' : 'signed-out';
  } catch {
    return null;
  }
}
