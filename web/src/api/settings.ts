// Settings of the local service. The reads fall back to the defaults and the writes report
// whether they were accepted: a settings screen shows the default rather than an error.
import { apiFetch, isOk, postJson } from './client';
import type { ConflictPolicy, FileTypeList, RestoreConflictSetting, VerifySizeSetting } from './types';

// These two writes spell the header in lower case.
const LOWER_JSON_HEADERS = { 'content-type': 'application/json' } as const;

export async function getVerifySize(): Promise<boolean> {
  const response = await apiFetch('/settings/verify_size', { cache: 'no-store' });
  if (!isOk(response.status)) return false;
  const reply = (await response.json()) as Partial<VerifySizeSetting> | null;
  return Boolean(reply?.verify_size);
}

export async function setVerifySize(enabled: boolean): Promise<boolean> {
  const body: VerifySizeSetting = { verify_size: Boolean(enabled) };
  const response = await apiFetch('/settings/verify_size', {
    method: 'POST',
    headers: LOWER_JSON_HEADERS,
    body: JSON.stringify(body),
  });
  return isOk(response.status);
}

export function toConflictPolicy(value: unknown): ConflictPolicy {
  const text = String(value ?? 'unique').toLowerCase();
  return text === 'overwrite' || text === 'skip' ? text : 'unique';
}

export async function getRestoreConflictPolicy(): Promise<ConflictPolicy> {
  const response = await apiFetch('/settings/restore_conflict', { cache: 'no-store' });
  if (!isOk(response.status)) return 'unique';
  const reply = (await response.json()) as Partial<RestoreConflictSetting> | null;
  return toConflictPolicy(reply?.policy);
}

export async function setRestoreConflictPolicy(policy: ConflictPolicy | string): Promise<boolean> {
  const body: RestoreConflictSetting = { policy };
  const response = await apiFetch('/settings/restore_conflict', {
    method: 'POST',
    headers: LOWER_JSON_HEADERS,
    body: JSON.stringify(body),
  });
  return isOk(response.status);
}

export async function getFileTypes(): Promise<string[]> {
  const response = await apiFetch('/settings/filetypes', { cache: 'no-store' });
  if (!isOk(response.status)) throw new Error(`GET /settings/filetypes ${response.status}`);
  const reply = (await response.json()) as FileTypeList | null;
  return Array.isArray(reply?.exts) ? reply.exts : [];
}

// The saved list, or null when the reply carries none (the caller keeps what it sent).
export async function saveFileTypes(exts: string[]): Promise<string[] | null> {
  const response = await postJson('/settings/filetypes', exts);
  if (!isOk(response.status)) throw new Error(`POST /settings/filetypes ${response.status}`);
  const reply = (await response.json()) as FileTypeList | null;
  return Array.isArray(reply?.exts) ? reply.exts : null;
}
