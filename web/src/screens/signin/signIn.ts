// Signing in: the local service checks the login; the interface then stores the identity in the
// local service and reinstalls the application menu. The password and the login reply never
// reach a log.
import { invoke } from '@webshell/api/core';
import { isOk, quoteBody } from '../../api/client';
import type { IdentitySetRequest, LoginReply, ProfileReply } from '../../api/types';
import { getPublicProfile, postIdentitySet, postLogin, postUserMe } from '../../api/user';
import { errorMessage } from '../../shared/errorText';
import { textOf } from '../../shared/text';

const PROFILE_BODY_LOGGED = 200;

// A user id is a number, or a number written as text, finite and greater than 0.
export function readUserId(value: unknown): number | null {
  if (typeof value !== 'number' && typeof value !== 'string') return null;
  if (typeof value === 'string' && value.trim() === '') return null;
  const id = Number(value);
  return Number.isFinite(id) && id > 0 ? id : null;
}

async function lookUpName(email: string): Promise<string> {
  try {
    const response = await getPublicProfile(email);
    if (!isOk(response.status)) {
      const body = await response.text().catch(() => '');
      console.warn('profile fetch failed', response.status, body.slice(0, PROFILE_BODY_LOGGED));
      return '';
    }
    const profile = (await response.json()) as ProfileReply | null;
    return textOf(profile?.name).trim();
  } catch (error) {
    console.warn('profile fetch error', error);
    return '';
  }
}

// Throws with the text for the error box; on success the completion callback has run.
export async function signIn(typedEmail: string, typedPassword: string, onDone: () => void): Promise<void> {
  const email = typedEmail.trim().toLowerCase();
  const password = typedPassword;
  if (!email || !password) throw new Error('Email and password required.');

  const response = await postLogin({ email, password });
  if (!isOk(response.status)) {
    const body = await response.text().catch(() => '');
    throw new Error(`Login failed (${response.status}): ${quoteBody(body)}`);
  }
  const reply = (await response.json()) as LoginReply | null;
  const userId = readUserId(reply?.user_id);
  if (userId === null) throw new Error('Invalid user id from login.');

  let name = textOf(reply?.name).trim();
  if (!name) name = await lookUpName(email);
  console.log('name:', name);
  await finishAs(email, userId, name || undefined, onDone);
}

// Stores the signed-in identity, reinstalls the menu and shows the Account screen. Never fails:
// a failed step is logged and passed over.
export async function finishAs(
  email: string,
  userId: number,
  nameOpt: string | undefined,
  onDone: () => void,
): Promise<void> {
  const address = textOf(email).trim();
  const name = textOf(nameOpt).trim();
  if (!address || !Number.isFinite(userId) || !(userId > 0)) {
    console.warn('[finishAs] invalid payload', { email, userId, nameOpt });
    return;
  }

  const identity: IdentitySetRequest = name ? { email: address, user_id: userId, name } : { email: address, user_id: userId };
  try {
    const set = await postIdentitySet(identity);
    if (!isOk(set.status)) console.warn('[finishAs] /v2/identity.set failed', set.status);
  } catch (error) {
    console.warn('[finishAs] /v2/identity.set error', errorMessage(error));
  }

  try {
    const saved = await postUserMe({ email: address, user_id: userId, name, registered: true });
    try {
      console.log('saved identity:', await saved.json());
    } catch {
      // not JSON: nothing to show
    }
  } catch (error) {
    console.warn('[finishAs] /v2/user/me error', errorMessage(error));
  }

  try {
    await invoke('install_menu_now');
  } catch {
    // the menu stays as it was
  }
  onDone();
}
