// The upload queue.
import { apiFetch, isOk, JSON_HEADERS } from './client';
import type { QueuePage, QueueRow, RequeueReply } from './types';

export async function fetchQueue(
  status: string,
  limit: number,
  offset: number,
  order: string,
): Promise<QueueRow[] | undefined> {
  const query = new URLSearchParams([
    ['status', status],
    ['limit', String(limit)],
    ['offset', String(offset)],
    ['order', order],
  ]);
  const response = await apiFetch(`/queue?${query.toString()}`, { cache: 'no-store' });
  if (!isOk(response.status)) throw new Error(`GET /queue (${status}) failed: ${response.status}`);
  const page = (await response.json()) as QueuePage | null;
  return page?.rows;
}

export async function requeueErrors(): Promise<RequeueReply> {
  const response = await apiFetch('/api/queue/requeue_errors', { method: 'POST', headers: JSON_HEADERS });
  if (!isOk(response.status)) throw new Error(`requeue failed: ${response.status}`);
  return (await response.json()) as RequeueReply;
}
