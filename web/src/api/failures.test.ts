// Error texts and fall-backs of the routines when the service refuses, answers oddly or is gone.
import { fakeService, json, status, text, type Reply } from '../test/fakeService';
import { addWatchedFolder, listWatchedFolders, listWatchedFoldersUnchecked } from './dirs';
import { sendFeedback } from './feedback';
import { fetchHealthInfo } from './health';
import { fetchQueue, requeueErrors } from './queue';
import { fetchTreeLevel, restoreBegin, restoreItemDone, restoreItemFailed, restorePendingItems, restorePlan } from './restore';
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

interface Case {
  name: string;
  method: string;
  path: string;
  reply: Reply;
  call: () => Promise<unknown>;
}

const fails: (Case & { error: string | RegExp })[] = [
  { name: 'getUserMe', method: 'GET', path: '/v2/user/me', reply: status(503), call: getUserMe, error: 'GET /v2/user/me HTTP 503' },
  { name: 'listWatchedFolders', method: 'GET', path: '/dirs', reply: json({ detail: 'x' }, 500), call: listWatchedFolders, error: 'GET /dirs failed: 500' },
  {
    name: 'addWatchedFolder',
    method: 'POST',
    path: '/dirs',
    reply: status(409),
    call: () => addWatchedFolder({ path: 'C:/x', recursive: false }),
    error: 'POST /dirs failed: 409',
  },
  {
    name: 'fetchQueue',
    method: 'GET',
    path: '/queue',
    reply: status(500),
    call: () => fetchQueue('uploading', 50, 0, 'newest'),
    error: 'GET /queue (uploading) failed: 500',
  },
  { name: 'requeueErrors', method: 'POST', path: '/api/queue/requeue_errors', reply: status(500), call: requeueErrors, error: 'requeue failed: 500' },
  { name: 'getFileTypes', method: 'GET', path: '/settings/filetypes', reply: status(500), call: getFileTypes, error: 'GET /settings/filetypes 500' },
  {
    name: 'saveFileTypes',
    method: 'POST',
    path: '/settings/filetypes',
    reply: status(422),
    call: () => saveFileTypes(['.x']),
    error: 'POST /settings/filetypes 422',
  },
  {
    name: 'sendFeedback',
    method: 'POST',
    path: '/v2/feedback',
    reply: status(502),
    call: () => sendFeedback({ message: 'm', includeLog: false, includeSummary: false, contact: 'a@b' }),
    error: 'sendFeedback HTTP 502',
  },
  {
    name: 'fetchClientVersionInfo',
    method: 'GET',
    path: '/v2/public/client/version',
    reply: status(404),
    call: () => fetchClientVersionInfo('windows', 'stable', '1.0.0'),
    error: 'client/version HTTP 404',
  },
  {
    name: 'fetchBroadcastMessages',
    method: 'GET',
    path: '/v2/public/messages',
    reply: status(500),
    call: () => fetchBroadcastMessages('windows', 'stable', '1.0.0'),
    error: 'public/messages HTTP 500',
  },
  { name: 'fetchHealthInfo', method: 'GET', path: '/health', reply: status(503), call: () => fetchHealthInfo('http://127.0.0.1:8001'), error: 'HTTP 503' },
  { name: 'fetchTreeLevel', method: 'GET', path: '/restore/tree', reply: status(404), call: () => fetchTreeLevel('42', ''), error: 'restore/tree 404' },
  {
    name: 'restoreItemDone',
    method: 'POST',
    path: '/restore/item/done',
    reply: json({ error: 'gone' }, 409),
    call: () => restoreItemDone('j', 'i', 1),
    error: 'restoreItemDone HTTP 409',
  },
  {
    name: 'restoreItemFailed',
    method: 'POST',
    path: '/restore/item/failed',
    reply: status(500),
    call: () => restoreItemFailed('j', 'i', 'e'),
    error: 'restoreItemFailed HTTP 500',
  },
  {
    name: 'restoreItemDone with an OK body that is not JSON',
    method: 'POST',
    path: '/restore/item/done',
    reply: text('fine'),
    call: () => restoreItemDone('j', 'i', 1),
    error: /JSON/,
  },
  { name: 'restorePlan with a body that is not JSON', method: 'POST', path: '/restore/plan', reply: text('<html>', 500), call: () => restorePlan('user_1', []), error: /JSON/ },
  { name: 'getVerifySize with a body that is not JSON', method: 'GET', path: '/settings/verify_size', reply: text('yes'), call: getVerifySize, error: /JSON/ },
  { name: 'a routine whose request gets no answer', method: 'GET', path: '/dirs', reply: 'refuse', call: listWatchedFolders, error: 'Failed to fetch' },
];

describe('refusals fail with the call and the status', () => {
  it.each(fails)('$name', async ({ method, path, reply, call, error }) => {
    fakeService().on(method, path, reply);
    await expect(call()).rejects.toThrow(error);
  });
});

const gives: (Case & { result: unknown })[] = [
  { name: 'getVerifySize on 404', method: 'GET', path: '/settings/verify_size', reply: status(404), call: getVerifySize, result: false },
  { name: 'getVerifySize {verify_size: 1}', method: 'GET', path: '/settings/verify_size', reply: json({ verify_size: 1 }), call: getVerifySize, result: true },
  { name: 'getVerifySize {}', method: 'GET', path: '/settings/verify_size', reply: json({}), call: getVerifySize, result: false },
  { name: 'getVerifySize ""', method: 'GET', path: '/settings/verify_size', reply: json({ verify_size: '' }), call: getVerifySize, result: false },
  { name: 'getVerifySize null reply', method: 'GET', path: '/settings/verify_size', reply: json(null), call: getVerifySize, result: false },
  { name: 'setVerifySize on 503', method: 'POST', path: '/settings/verify_size', reply: status(503), call: () => setVerifySize(true), result: false },
  { name: 'setVerifySize on 200 without a body', method: 'POST', path: '/settings/verify_size', reply: text(''), call: () => setVerifySize(false), result: true },
  {
    name: 'setRestoreConflictPolicy on 400',
    method: 'POST',
    path: '/settings/restore_conflict',
    reply: status(400),
    call: () => setRestoreConflictPolicy('skip'),
    result: false,
  },
  { name: 'policy SKIP', method: 'GET', path: '/settings/restore_conflict', reply: json({ policy: 'SKIP' }), call: getRestoreConflictPolicy, result: 'skip' },
  { name: 'policy rename', method: 'GET', path: '/settings/restore_conflict', reply: json({ policy: 'rename' }), call: getRestoreConflictPolicy, result: 'unique' },
  { name: 'policy absent', method: 'GET', path: '/settings/restore_conflict', reply: json({}), call: getRestoreConflictPolicy, result: 'unique' },
  { name: 'policy null reply', method: 'GET', path: '/settings/restore_conflict', reply: json(null), call: getRestoreConflictPolicy, result: 'unique' },
  // A body that would not parse proves that a refused read is not read.
  { name: 'policy on 500', method: 'GET', path: '/settings/restore_conflict', reply: text('not json', 500), call: getRestoreConflictPolicy, result: 'unique' },
  { name: 'signedInEmail trims', method: 'GET', path: '/v2/user/me', reply: json({ email: '  ann@example.com\t' }), call: signedInEmail, result: 'ann@example.com' },
  { name: 'signedInEmail without @', method: 'GET', path: '/v2/user/me', reply: json({ email: 'ann' }), call: signedInEmail, result: null },
  { name: 'signedInEmail refused', method: 'GET', path: '/v2/user/me', reply: status(401), call: signedInEmail, result: null },
  { name: 'signedInEmail service down', method: 'GET', path: '/v2/user/me', reply: 'refuse', call: signedInEmail, result: null },
  { name: 'signedInEmail not JSON', method: 'GET', path: '/v2/user/me', reply: text('<html>'), call: signedInEmail, result: null },
  {
    name: 'sendFeedback with an empty body',
    method: 'POST',
    path: '/v2/feedback',
    reply: text(''),
    call: () => sendFeedback({ message: 'm', includeLog: false, includeSummary: false, contact: 'a@b' }),
    result: { ok: true },
  },
  {
    name: 'sendFeedback hands on a JSON reply',
    method: 'POST',
    path: '/v2/feedback',
    reply: json({ id: 9 }),
    call: () => sendFeedback({ message: 'm', includeLog: false, includeSummary: false, contact: 'a@b' }),
    result: { id: 9 },
  },
  { name: 'messages {}', method: 'GET', path: '/v2/public/messages', reply: json({}), call: () => fetchBroadcastMessages('w', 's', 'v'), result: [] },
  {
    name: 'messages "x"',
    method: 'GET',
    path: '/v2/public/messages',
    reply: json({ messages: 'x' }),
    call: () => fetchBroadcastMessages('w', 's', 'v'),
    result: [],
  },
  {
    name: 'messages listed',
    method: 'GET',
    path: '/v2/public/messages',
    reply: json({ messages: [{ id: 1, title: 't' }] }),
    call: () => fetchBroadcastMessages('w', 's', 'v'),
    result: [{ id: 1, title: 't' }],
  },
  {
    name: 'client version JSON null',
    method: 'GET',
    path: '/v2/public/client/version',
    reply: json(null),
    call: () => fetchClientVersionInfo('w', 's', ''),
    result: null,
  },
  { name: 'file types without exts', method: 'GET', path: '/settings/filetypes', reply: json({}), call: getFileTypes, result: [] },
  { name: 'file types listed', method: 'GET', path: '/settings/filetypes', reply: json({ exts: ['.jpg'] }), call: getFileTypes, result: ['.jpg'] },
  { name: 'saved file types {}', method: 'POST', path: '/settings/filetypes', reply: json({}), call: () => saveFileTypes(['.jpg']), result: null },
  { name: 'queue rows absent', method: 'GET', path: '/queue', reply: json({}), call: () => fetchQueue('done', 1, 0, 'oldest'), result: undefined },
  {
    name: 'queue rows unchanged',
    method: 'GET',
    path: '/queue',
    reply: json({ rows: [{ id: 1, path: 'a', status: 'done', error: null }] }),
    call: () => fetchQueue('done', 1, 0, 'oldest'),
    result: [{ id: 1, path: 'a', status: 'done', error: null }],
  },
  { name: 'unchecked folders on 500', method: 'GET', path: '/dirs', reply: json({ detail: 'x' }, 500), call: listWatchedFoldersUnchecked, result: { detail: 'x' } },
  { name: 'restorePlan on 500 with JSON', method: 'POST', path: '/restore/plan', reply: json({ error: 'x' }, 500), call: () => restorePlan('user_1', []), result: { error: 'x' } },
  {
    name: 'restoreBegin with a numeric job id',
    method: 'POST',
    path: '/restore/begin',
    reply: json({ ok: true, job_id: 7 }),
    call: () => restoreBegin({ restore_base: 'D:/', items: [], bytes_planned: null, started_at: 't' }),
    result: { ok: true, job_id: 7 },
  },
];

describe('fall-backs and replies handed on', () => {
  it.each(gives)('$name', async ({ method, path, reply, call, result }) => {
    fakeService().on(method, path, reply);
    await expect(call()).resolves.toEqual(result);
  });

  it('restorePendingItems hands on the response whatever its status', async () => {
    fakeService().on('GET', '/restore/items/pending', json({ ok: false }, 404));
    const response = await restorePendingItems('j');
    expect(response.status).toBe(404);
  });
});

describe('setPassword', () => {
  it.each([
    ['', 'pw'],
    ['   ', 'pw'],
    ['a@b.c', ''],
  ])('with e-mail %j and password %j fails before any request', async (email, password) => {
    const service = fakeService();
    await expect(setPassword(email, password)).rejects.toThrow(/^email and password required$/);
    expect(service.requests).toHaveLength(0);
  });

  it('quotes the first 160 characters of a refusal', async () => {
    const body = 'abcdefghij'.repeat(50);
    fakeService().on('POST', '/v2/public/users/set_password', text(body, 400));
    await expect(setPassword('a@b.c', 'pw')).rejects.toThrow(
      new Error(`set_password failed (400): ${body.slice(0, 160)}`),
    );
  });
});
