// The signed-in account as the local service keeps it.
import { apiFetch, isOk, postJson, quoteBody } from './client';
import type { IdentitySetRequest, LoginRequest, UserMeUpdate, UserProfile } from './types';

// `signal` lets the caller give up on the request (the start does, when its wait runs out).
export async function getUserMe({ signal }: { signal?: AbortSignal } = {}): Promise<UserProfile> {
  const response = await apiFetch('/v2/user/me', { cache: 'no-store', ...(signal ? { signal } : {}) });
  if (!isOk(response.status)) throw new Error(`GET /v2/user/me HTTP ${response.status}`);
  return (await response.json()) as UserProfile;
}

// The signed-in e-mail address, or null. Never fails: used to fill in a contact when there is
// none, where any doubt means "nobody".
export async function signedInEmail(): Promise<string | null> {
  try {
    const response = await apiFetch('/v2/user/me', { cache: 'no-store' });
    if (!isOk(response.status)) return null;
    const reply = (await response.json()) as UserProfile | null;
    const email = String(reply?.email ?? '').trim();
    return email && email.includes('@') ? email : null;
  } catch {
    return null;
  }
}

export async function setPassword(email: string, password: string): Promise<void> {
  const address = email.trim().toLowerCase();
  if (!address || !password) throw new Error('email and password required');
  const response = await postJson('/v2/public/users/set_password', { email: address, password });
  if (!isOk(response.status)) {
    const body = await response.text().catch(() => '');
    throw new Error(`set_password failed (${response.status}): ${quoteBody(body)}`);
  }
}

// The sign-in requests; the sign-in screen reads their statuses itself.

export function postLogin(request: LoginRequest): Promise<Response> {
  return postJson('/v2/public/users/login', request);
}

export function getPublicProfile(email: string): Promise<Response> {
  return apiFetch(`/v2/public/users/profile?email=${encodeURIComponent(email)}`, { method: 'GET' });
}

export function postIdentitySet(request: IdentitySetRequest): Promise<Response> {
  return postJson('/v2/identity/set', request);
}

export function postUserMe(update: UserMeUpdate): Promise<Response> {
  return postJson('/v2/user/me', update);
}
