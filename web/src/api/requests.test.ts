// What each routine puts on the wire: method, path and query, body, header spelling, cache mode.
import { fakeService, json } from '../test/fakeService';
import { addWatchedFolder, listWatchedFolders, listWatchedFoldersUnchecked, removeWatchedFolder } from './dirs';
import { sendFeedback } from './feedback';
import { fetchHealthInfo } from './health';
import { fetchQueue, requeueErrors } from './queue';
import {
  fetchTreeLevel,
  restoreBegin,
  restoreDownload,
  restoreFinish,
  restoreItemDone,
  restoreItemFailed,
  restorePendingItems,
  restorePlan,
  restoreRunning,
} from './restore';
import {
  getFileTypes,
  getRestoreConflictPolicy,
  getVerifySize,
  saveFileTypes,
  setRestoreConflictPolicy,
  setVerifySize,
} from './settings';
import { fetchBroadcastMessages, fetchClientVersionInfo } from './updates';
import { getUserMe, setPassword, signedInEmail } from './user';

const JSON_CT = { 'Content-Type': 'application/json' };
const LOWER_CT = { 'content-type': 'application/json' };

interface Case {
  name: string;
  call: () => Promise<unknown>;
  method: string;
  path: string;
  body?: unknown;
  headers?: Record<string, string>;
  cache?: RequestCache;
  reply?: unknown;
}

const begin = {
  restore_base: 'D:\\Restore',
  items: [{ id: 'user_42/sources/a.jpg', path: 'user_42/sources/a.jpg', size: 3 }],
  bytes_planned: 3,
  started_at: '2026-01-01T00:00:00.000Z',
};

const cases: Case[] = [
  { name: 'getUserMe', call: getUserMe, method: 'GET', path: '/v2/user/me', cache: 'no-store' },
  { name: 'signedInEmail', call: signedInEmail, method: 'GET', path: '/v2/user/me', cache: 'no-store' },
  {
    name: 'setPassword',
    call: () => setPassword('  Ann@Example.COM ', ' secret '),
    method: 'POST',
    path: '/v2/public/users/set_password',
    body: { email: 'ann@example.com', password: ' secret ' },
    headers: JSON_CT,
  },
  {
    name: 'fetchClientVersionInfo with an empty version',
    call: () => fetchClientVersionInfo('windows', 'stable', ''),
    method: 'GET',
    path: '/v2/public/client/version?platform=windows&channel=stable&current=',
    cache: 'no-store',
  },
  {
    name: 'fetchBroadcastMessages',
    call: () => fetchBroadcastMessages('windows', 'stable', '1.0.0 beta'),
    method: 'GET',
    path: '/v2/public/messages?platform=windows&channel=stable&version=1.0.0+beta',
    cache: 'no-store',
  },
  { name: 'listWatchedFolders', call: listWatchedFolders, method: 'GET', path: '/dirs', cache: 'no-store', reply: [] },
  { name: 'listWatchedFoldersUnchecked', call: listWatchedFoldersUnchecked, method: 'GET', path: '/dirs', reply: [] },
  {
    name: 'addWatchedFolder',
    call: () => addWatchedFolder({ path: 'C:/Photos', recursive: true }),
    method: 'POST',
    path: '/dirs',
    body: { path: 'C:/Photos', recursive: true },
    headers: JSON_CT,
  },
  {
    name: 'removeWatchedFolder',
    call: () => removeWatchedFolder('E:/my photos'),
    method: 'DELETE',
    path: '/dirs?path=E%3A%2Fmy%20photos',
  },
  {
    name: 'fetchQueue',
    call: () => fetchQueue('pending', 250, 0, 'oldest'),
    method: 'GET',
    path: '/queue?status=pending&limit=250&offset=0&order=oldest',
    cache: 'no-store',
  },
  { name: 'requeueErrors', call: requeueErrors, method: 'POST', path: '/api/queue/requeue_errors', headers: JSON_CT },
  { name: 'getVerifySize', call: getVerifySize, method: 'GET', path: '/settings/verify_size', cache: 'no-store' },
  {
    name: 'setVerifySize',
    call: () => setVerifySize(true),
    method: 'POST',
    path: '/settings/verify_size',
    body: { verify_size: true },
    headers: LOWER_CT,
  },
  {
    name: 'getRestoreConflictPolicy',
    call: getRestoreConflictPolicy,
    method: 'GET',
    path: '/settings/restore_conflict',
    cache: 'no-store',
  },
  {
    name: 'setRestoreConflictPolicy',
    call: () => setRestoreConflictPolicy('overwrite'),
    method: 'POST',
    path: '/settings/restore_conflict',
    body: { policy: 'overwrite' },
    headers: LOWER_CT,
  },
  { name: 'getFileTypes', call: getFileTypes, method: 'GET', path: '/settings/filetypes', cache: 'no-store' },
  {
    name: 'saveFileTypes',
    call: () => saveFileTypes(['.jpg', '.png']),
    method: 'POST',
    path: '/settings/filetypes',
    body: ['.jpg', '.png'],
    headers: JSON_CT,
  },
  {
    name: 'fetchTreeLevel',
    call: () => fetchTreeLevel('42', 'sources/My Photos'),
    method: 'GET',
    path: '/restore/tree?user_id=42&prefix=sources%2FMy+Photos',
  },
  {
    name: 'fetchTreeLevel at the root',
    call: () => fetchTreeLevel(42, ''),
    method: 'GET',
    path: '/restore/tree?user_id=42&prefix=',
  },
  {
    name: 'restorePlan',
    call: () => restorePlan('user_42', ['sources/A', 'sources/b.jpg']),
    method: 'POST',
    path: '/restore/plan',
    body: { user_id: 'user_42', items: ['sources/A', 'sources/b.jpg'], mode: 'auto' },
    headers: JSON_CT,
  },
  { name: 'restoreBegin', call: () => restoreBegin(begin), method: 'POST', path: '/restore/begin', body: begin, headers: JSON_CT },
  {
    name: 'restoreDownload',
    call: () => restoreDownload('user_42/sources/a b.jpg'),
    method: 'GET',
    path: '/restore/download?path=user_42%2Fsources%2Fa%20b.jpg',
  },
  {
    name: 'restoreItemDone',
    call: () => restoreItemDone('j1', 'user_42/sources/a.jpg', 3),
    method: 'POST',
    path: '/restore/item/done',
    body: { job_id: 'j1', item_id: 'user_42/sources/a.jpg', bytes: 3 },
    headers: JSON_CT,
  },
  {
    name: 'restoreItemFailed',
    call: () => restoreItemFailed('j1', 'user_42/sources/a.jpg', 'disk full'),
    method: 'POST',
    path: '/restore/item/failed',
    body: { job_id: 'j1', item_id: 'user_42/sources/a.jpg', error: 'disk full' },
    headers: JSON_CT,
  },
  {
    name: 'restoreFinish',
    call: () => restoreFinish({ job_id: 'j1', status: 'completed', bytes_restored: 3 }),
    method: 'POST',
    path: '/restore/finish',
    body: { job_id: 'j1', status: 'completed', bytes_restored: 3 },
    headers: JSON_CT,
  },
  { name: 'restoreRunning', call: restoreRunning, method: 'GET', path: '/restore/running' },
  {
    name: 'restorePendingItems',
    call: () => restorePendingItems('job 7/a'),
    method: 'GET',
    path: '/restore/items/pending?job_id=job%207%2Fa',
  },
];

describe('requests of the local service routines', () => {
  it.each(cases)('$name', async ({ call, method, path, body, headers, cache, reply }) => {
    const service = fakeService().on(method, path, json(reply ?? {}));
    await call();
    expect(service.requests).toHaveLength(1);
    const [request] = service.requests;
    expect(request.url).toBe(`http://127.0.0.1:8001${path}`);
    expect(request.method).toBe(method);
    expect(request.body === undefined ? undefined : JSON.parse(request.body)).toEqual(body);
    expect(request.headers).toEqual(headers ?? {});
    expect(request.cache).toBe(cache);
  });

  it('fetchHealthInfo goes to the base it is given, with only the abort signal', async () => {
    const service = fakeService().on('GET', '/health', json({ db_schema_version: 7 }));
    const abort = new AbortController();
    await expect(fetchHealthInfo('http://127.0.0.1:8001', abort.signal)).resolves.toEqual({ db_schema_version: 7 });
    expect(service.requests[0].init).toEqual({ signal: abort.signal });
  });

  it('restoreDownload hands the caller’s options on, so its signal aborts the request', async () => {
    fakeService().on('GET', '/restore/download', 'hang');
    const abort = new AbortController();
    const pending = restoreDownload('user_42/sources/a.jpg', { signal: abort.signal });
    abort.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
  });
});

describe('sendFeedback bodies', () => {
  const submission = { message: 'Hi', includeLog: true, includeSummary: false };

  it('uses the given contact for contact, email and user_email, in that order', async () => {
    const service = fakeService().on('POST', '/v2/feedback', json({ ok: true }));
    await sendFeedback({ ...submission, contact: 'me@x.org' });
    expect(service.requests[0].body).toBe(
      '{"message":"Hi","includeLog":true,"includeSummary":false,"contact":"me@x.org","email":"me@x.org","user_email":"me@x.org"}',
    );
    expect(service.requests[0].headers).toEqual(JSON_CT);
  });

  it('falls back to the signed-in address, trimmed', async () => {
    const service = fakeService()
      .on('GET', '/v2/user/me', json({ email: '  ann@example.com ' }))
      .on('POST', '/v2/feedback', json({ ok: true }));
    await sendFeedback({ ...submission, contact: null });
    expect(JSON.parse(service.requestsTo('POST', '/v2/feedback')[0].body!)).toEqual({
      ...submission,
      contact: 'ann@example.com',
      email: 'ann@example.com',
      user_email: 'ann@example.com',
    });
  });

  it('sends contact null and no address fields while nobody is signed in', async () => {
    const service = fakeService()
      .on('GET', '/v2/user/me', json({ email: '' }))
      .on('POST', '/v2/feedback', json({ ok: true }));
    await sendFeedback(submission);
    expect(JSON.parse(service.requestsTo('POST', '/v2/feedback')[0].body!)).toEqual({ ...submission, contact: null });
  });
});
