// The restore job protocol. Several routines hand on what the service answered whatever its
// status: their callers judge the reply's fields.
import { apiFetch, isOk, postJson } from './client';
import type {
  ItemDoneReport,
  ItemFailedReport,
  RestoreBeginReply,
  RestoreBeginRequest,
  RestoreFinishReport,
  RestorePlan,
  RestorePlanRequest,
  RunningJobReply,
  TreeLevel,
} from './types';

export async function fetchTreeLevel(userId: string | number, prefix: string): Promise<TreeLevel> {
  const query = new URLSearchParams([
    ['user_id', String(userId)],
    ['prefix', prefix],
  ]);
  const response = await apiFetch(`/restore/tree?${query.toString()}`);
  if (!isOk(response.status)) throw new Error(`restore/tree ${response.status}`);
  return (await response.json()) as TreeLevel;
}

// `userId` is the account root name, "user_" and the id.
export async function restorePlan(userId: string, items: string[]): Promise<RestorePlan> {
  const request: RestorePlanRequest = { user_id: userId, items, mode: 'auto' };
  const response = await postJson('/restore/plan', request);
  return (await response.json()) as RestorePlan;
}

export async function restoreBegin(request: RestoreBeginRequest): Promise<RestoreBeginReply> {
  const response = await postJson('/restore/begin', request);
  return (await response.json()) as RestoreBeginReply;
}

// The response itself: the worker reads the status and the bytes, and may abort through options.
export function restoreDownload(itemId: string, options?: RequestInit): Promise<Response> {
  return apiFetch(`/restore/download?path=${encodeURIComponent(itemId)}`, options);
}

export async function restoreItemDone(jobId: string, itemId: string, bytes: number): Promise<unknown> {
  const report: ItemDoneReport = { job_id: jobId, item_id: itemId, bytes };
  const response = await postJson('/restore/item/done', report);
  if (!isOk(response.status)) throw new Error(`restoreItemDone HTTP ${response.status}`);
  return response.json();
}

export async function restoreItemFailed(jobId: string, itemId: string, error: string): Promise<unknown> {
  const report: ItemFailedReport = { job_id: jobId, item_id: itemId, error };
  const response = await postJson('/restore/item/failed', report);
  if (!isOk(response.status)) throw new Error(`restoreItemFailed HTTP ${response.status}`);
  return response.json();
}

export async function restoreFinish(report: RestoreFinishReport): Promise<unknown> {
  const response = await postJson('/restore/finish', report);
  return response.json();
}

export async function restoreRunning(): Promise<RunningJobReply> {
  const response = await apiFetch('/restore/running');
  return (await response.json()) as RunningJobReply;
}

// The response itself; the caller reads it as a PendingItemsReply.
export function restorePendingItems(jobId: string): Promise<Response> {
  return apiFetch(`/restore/items/pending?job_id=${encodeURIComponent(jobId)}`);
}
