// The local service failing under the screens: errors that answer 500, answers that are not
// JSON, a service that is gone or never answers, a service slow to answer, and a restore folder
// that stops taking files (a service slow to start: 01-cold-start; a service killed during a
// restore: 14-restore-outages).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { freshHome, addUser, sidecarsOf, startProgram, waitFor } from '../lib/program.mjs';
import {
  buttonState, bytes, enabledFileTypes, faultService, fileTypesShown, handedOver, listFiles,
  navigate, pageText, press, queueTable, restoreInto, sameBytes, service, signIn, startFast,
  tickFolder, waitForDone, waitForRunEnd, waitForText, watchAlerts, writeTree,
} from '../lib/flows.mjs';

const EMAIL = 'fay@example.com';
const PASSWORD = 'faults-pw-1';
const NOT_JSON = 'Unexpected token < in JSON at position 0';

function home(t, name) {
  const dir = freshHome(t, name);
  addUser(dir, EMAIL, 'Fay', PASSWORD);
  return dir;
}

// What each screen shows when the service answers in a mode; `plan` is what Overview shows
// after a new "Plan" (an error record with status 500 becomes the plan; a failed plan keeps the
// one before), and `planWhy` what the Options card says of it.
const MODES = [
  {
    mode: '500',
    title: 'answers of 500',
    queue: /GET \/queue \((pending|uploading|done|error)\) failed: 500/,
    add: 'POST /dirs failed: 500',
    list: 'GET /dirs failed: 500',
    save: 'POST /settings/filetypes 500',
    check: 'client/version HTTP 500',
    plan: 'Files in plan: 0',
    planWhy: 'The plan was refused: service broke',
  },
  {
    mode: 'garbage',
    title: 'answers that are not JSON',
    queue: NOT_JSON,
    add: NOT_JSON,
    list: NOT_JSON,
    save: NOT_JSON,
    check: NOT_JSON,
    plan: 'Files in plan: 2',
    planWhy: `The plan could not be made: ${NOT_JSON}`,
  },
  {
    mode: 'refuse',
    title: 'no answer, the connection dropped',
    queue: 'Failed to fetch',
    add: 'Failed to fetch',
    list: 'Failed to fetch',
    save: 'Failed to fetch',
    check: 'Failed to fetch',
    plan: 'Files in plan: 2',
    planWhy: 'The plan could not be made: Failed to fetch',
  },
];

async function errorBoxes(page) {
  return page.$$eval('[role="alert"]', (boxes) => boxes.map((b) => b.textContent));
}

// A signed-in program in front of the fault service, with two files backed up in `album`.
async function signedInBehindFaults(t, name) {
  const dir = home(t, name);
  const source = join(dir, 'album');
  writeTree(source, { 'one.jpg': 'first', 'sub/two.png': 'second' });
  const fake = await faultService(t, { home: dir });
  const program = t.track(await startFast(dir));
  const page = await signIn(program, EMAIL, PASSWORD);
  await watchAlerts(page);
  assert.equal((await service('/dirs', { method: 'POST', body: { path: source, recursive: true } })).status, 200);
  await waitForDone(2);
  return { dir, source, fake, program, page };
}

export const tests = [
  // A service that answers, late: the start waits for it, gives up only the request that takes
  // longer than its bound, and starts no companion program beside it.
  ...[
    ['every request answered after 3 s', () => 3000, 'Boot: getUserMe ok, userId=<none>'],
    ['getUserMe answered only after 21 s', (req) => (req.url.startsWith('/v2/user/me') ? 21000 : 0), 'Boot: getUserMe failed: no answer in time'],
  ].map(([title, delayMs, second]) => ({
    name: `a service slow to answer, ${title}: the start hands over, with no sidecar of its own`,
    timeout: 90000,
    async run(t) {
      const dir = home(t, 'slow-answers');
      await faultService(t, { home: dir, delayMs });
      const program = t.track(await startProgram({ home: dir }));
      await handedOver(program);
      assert.equal(program.debugLines()[1], `[ql-debug] ${second}`);
      assert.deepEqual(sidecarsOf(program), [], 'no quillorant-backend of the program’s own');
      assert.ok(!program.stderr.includes('Address already in use'), 'no second companion program tried to listen');
    },
  })),
  ...MODES.map((expected) => ({
    name: `${expected.title}: each screen shows its error and keeps what it showed`,
    timeout: 90000,
    async run(t) {
      const { dir, source, fake, program, page } = await signedInBehindFaults(t, `faults-${expected.mode}`);
      const { mode } = expected;
      // Queue: the background poll fails; the rows shown stay.
      fake.setMode('pass');
      await navigate(program, 'queue');
      if ((await pageText(page)).includes('Show done')) await press(page, 'Show done');
      await waitFor(async () => (await queueTable(page)).length === 2, { what: 'the two rows' });
      fake.setMode(mode);
      await waitForText(page, 'Queue error', { what: `the queue error under ${mode}` });
      const box = (await errorBoxes(page)).join('\n');
      assert.ok(expected.queue instanceof RegExp ? expected.queue.test(box) : box.includes(expected.queue), `${mode}: ${box}`);
      assert.equal((await queueTable(page)).length, 2, `${mode}: the rows stay`);

      // Watched Folders: a failed add keeps the list.
      fake.setMode('pass');
      await navigate(program, 'watches');
      await waitForText(page, source);
      fake.setMode(mode);
      const field = await page.$('#watched-folder-path');
      await field.type(join(dir, 'elsewhere'));
      await press(page, 'Add');
      await waitForText(page, expected.add, { what: `the add error under ${mode}` });
      assert.ok((await pageText(page)).includes(source), `${mode}: the list stays`);
      // A visit under the fault: the list cannot be read.
      await navigate(program, 'queue');
      await navigate(program, 'watches');
      await waitForText(page, [expected.list, 'No watched folders.']);

      // Settings: a failed save keeps the types as edited.
      fake.setMode('pass');
      await navigate(program, 'settings');
      const types = await fileTypesShown(page);
      fake.setMode(mode);
      await press(page, 'Save');
      await waitForText(page, expected.save, { what: `the save error under ${mode}` });
      assert.deepEqual(await enabledFileTypes(page), types, `${mode}: the types stay`);
      assert.equal((await buttonState(page, 'Save')).disabled, false, 'Save can be pressed again');

      // Restore: a plan asked of a failing service.
      fake.setMode('pass');
      await navigate(program, 'restore');
      await tickFolder(page, 'sources');
      await press(page, 'Plan');
      await waitForText(page, 'Files in plan: 2');
      fake.setMode(mode);
      const asked = fake.faults.length;
      await press(page, 'Plan');
      await waitFor(() => fake.faults.slice(asked).some((r) => r.startsWith('POST /restore/plan')), { what: 'the plan request' });
      await waitForText(page, [expected.plan, expected.planWhy]);
      await waitFor(async () => (await buttonState(page, 'Plan'))?.disabled === false, { what: 'planning to end' });

      // About: no schema version, and the update check fails in red.
      await navigate(program, 'about');
      await waitForText(page, 'DB Schema Version\t—');
      await press(page, 'Check for updates');
      await waitForText(page, expected.check);
    },
  })),
  {
    name: 'a service that takes requests and never answers: the screens wait, nothing breaks, About gives up after its time limit',
    timeout: 90000,
    async run(t) {
      const { dir, source, fake, program, page } = await signedInBehindFaults(t, 'faults-silent');
      fake.setMode('pass');
      await navigate(program, 'watches');
      await waitForText(page, source);
      fake.setMode('silent');
      const field = await page.$('#watched-folder-path');
      await field.type(join(dir, 'elsewhere'));
      await press(page, 'Add');
      await waitForText(page, 'Adding…');
      assert.ok((await pageText(page)).includes(source));
      await navigate(program, 'about');
      await waitForText(page, ['App Version\t1.0.0', 'DB Schema Version\t—']);
      assert.deepEqual(await errorBoxes(page), []);
    },
  },
  {
    name: 'a restore folder that stops taking files midway: those files fail with their error, the rest is restored',
    timeout: 90000,
    async run(t) {
      const dir = home(t, 'readonly');
      const source = join(dir, 'docs');
      const files = {};
      for (let i = 0; i < 12; i += 1) files[`early/${String(i).padStart(2, '0')}.png`] = bytes(300 * 1024, i + 1);
      for (let i = 0; i < 6; i += 1) files[`late/${i}.png`] = bytes(2000, 100 + i);
      writeTree(source, files);
      await faultService(t, { home: dir, downloadDelayMs: 80 });
      const program = t.track(await startFast(dir));
      const page = await signIn(program, EMAIL, PASSWORD);
      assert.equal((await service('/dirs', { method: 'POST', body: { path: source, recursive: true } })).status, 200);
      await waitForDone(18);

      await navigate(program, 'restore');
      await tickFolder(page, 'sources');
      const target = join(dir, 'out');
      mkdirSync(join(target, 'docs', 'late'), { recursive: true });
      t.defer(() => execFileSync('chattr', ['-i', join(target, 'docs', 'late')]));
      await restoreInto(program, page, target);
      await waitFor(async () => /\(([2-9]|1\d)\/18\)/.test(await pageText(page)), { what: 'a few files restored' });
      // Even root cannot write into an immutable folder.
      execFileSync('chattr', ['+i', join(target, 'docs', 'late')]);
      await waitForRunEnd(page, 'failed');
      const ended = await pageText(page);
      assert.ok(ended.includes('Created: 12 • Renamed: 0 • Skipped: 0 • Failed: 6'), ended.slice(ended.indexOf('Overall')));
      const rows = await page.$$eval('table tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
      const lateRows = rows.filter((r) => /^\d\.png$/.test(r[1]));
      assert.equal(lateRows.length, 6);
      for (const [, , status, error] of lateRows) {
        assert.equal(status, 'failed');
        assert.match(error, /not permitted|denied/i);
      }
      for (const rel of Object.keys(files).filter((r) => r.startsWith('early/'))) {
        assert.ok(sameBytes(join(source, rel), join(target, 'docs', rel)), rel);
      }
      assert.deepEqual(listFiles(join(target, 'docs', 'late')), []);
      // The job is closed as partial and the screens go on.
      assert.equal((await service('/restore/running')).json?.job ?? null, null);
      await navigate(program, 'queue');
      await waitFor(async () => (await pageText(page)).includes('Done'), { what: 'the Queue screen' });
    },
  },
];
