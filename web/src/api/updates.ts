// Client versions and notices for this platform and channel.
import { apiFetch, isOk } from './client';
import type { BroadcastMessage, ClientVersionInfo } from './types';

export async function fetchClientVersionInfo(
  platform: string,
  channel: string,
  current: string,
): Promise<ClientVersionInfo | null> {
  const query = new URLSearchParams([
    ['platform', platform],
    ['channel', channel],
    ['current', current],
  ]);
  const response = await apiFetch(`/v2/public/client/version?${query.toString()}`, { cache: 'no-store' });
  if (!isOk(response.status)) throw new Error(`client/version HTTP ${response.status}`);
  return (await response.json()) as ClientVersionInfo | null;
}

export async function fetchBroadcastMessages(
  platform: string,
  channel: string,
  version: string,
): Promise<BroadcastMessage[]> {
  const query = new URLSearchParams([
    ['platform', platform],
    ['channel', channel],
    ['version', version],
  ]);
  const response = await apiFetch(`/v2/public/messages?${query.toString()}`, { cache: 'no-store' });
  if (!isOk(response.status)) throw new Error(`public/messages HTTP ${response.status}`);
  const reply = (await response.json()) as unknown;
  if (reply !== null && typeof reply === 'object' && !Array.isArray(reply)) {
    const messages = (reply as { messages?: unknown }).messages;
    if (Array.isArray(messages)) return messages as BroadcastMessage[];
  }
  return [];
}
