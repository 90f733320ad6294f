// A restore of a thousand small files through outages of the local service: the stand-in killed
// mid-run and started again at once, after 400 ms, or only once the run has ended; and a run that
// the screen left, found again on return, taken back and cancelled. Each time, after at most one
// "Resume restore", every file is back whole under its own name inside the destination, and no
// summary shows fewer failures than files are missing.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshHome, addUser, sleep, startProgram, waitFor } from '../lib/program.mjs';
import {
  alerts, bytes, chooseRestoreFolder, dismissAlert, finishReports, listFiles, navigate, pageText, planAndStart,
  press, restoredCount, sameBytes, service, signIn, startBackend, summaryCounts, tickFolder, waitForNoText,
  waitForRestored, waitForText, watchAlerts, watchFinishReports, writeTree,
} from '../lib/flows.mjs';

const EMAIL = 'olive@example.com';
const PASSWORD = 'outage-pw-1';
const FILES = 1003;
const CARD = 'An interrupted restore is still running';
// A run of all the files, redrawn file by file, takes a while under the virtual display.
const RUN_MS = 180000;

// The backed-up files as the stand-in's storage holds them, in ten folders.
function archive() {
  const files = {};
  for (let i = 0; i < FILES; i += 1) {
    files[`folder ${Math.floor(i / 101)}/file ${String(i).padStart(4, '0')}.bin`] = bytes(40 + ((i * 53) % 600), i + 1);
  }
  return files;
}

// A signed-in program on the Restore screen, beside a stand-in that the test starts and kills,
// with the archive selected and a destination chosen.
async function staged(t, name) {
  const home = freshHome(t, name);
  addUser(home, EMAIL, 'Olive', PASSWORD);
  const standIn = { current: startBackend(home) };
  t.defer(() => standIn.current.child.kill('SIGKILL'));
  await standIn.current.ready;
  const program = t.track(await startProgram({ home }));
  const page = await signIn(program, EMAIL, PASSWORD);
  await watchAlerts(page);
  await watchFinishReports(page);

  const me = await service('/v2/user/me');
  const account = `user_${me.json.user_id}`;
  const storage = join(home, 'backend', 'storage', account, 'sources', 'archive');
  const files = archive();
  // Written straight into the stand-in's storage, as its uploader would have left them.
  writeTree(storage, files);

  await navigate(program, 'restore');
  await tickFolder(page, 'sources');
  const out = join(home, 'out');
  const target = join(out, 'restored');
  mkdirSync(target, { recursive: true });
  await chooseRestoreFolder(program, page, target);

  return {
    program,
    page,
    target,
    async kill() {
      const { child } = standIn.current;
      const gone = new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
      child.kill('SIGKILL');
      await gone;
    },
    async restart() {
      standIn.current = startBackend(home);
      await standIn.current.ready;
    },
    // What is on disk now: files missing, after checking that every file there is whole, has
    // its own name and lies inside the destination.
    disk() {
      assert.deepEqual(readdirSync(out), ['restored'], 'nothing beside the destination');
      const wanted = new Set(Object.keys(files).map((rel) => `archive/${rel}`));
      const found = listFiles(target);
      assert.deepEqual(found.filter((rel) => !wanted.has(rel)), [], 'no file under another name or place');
      for (const rel of found) assert.ok(sameBytes(join(storage, '..', rel), join(target, rel)), `same bytes in ${rel}`);
      return { found: found.length, missing: wanted.size - found.length };
    },
  };
}

async function noOpenJob() {
  return (await service('/restore/running')).json?.job === null;
}

// The summary of the run that just ended (in one of the states, a pattern), held against the disk.
async function endedRun(road, states, files = '\\d+') {
  const ended = new RegExp(`\\((${files})\\/${files}\\)[\\s\\S]*Failed: \\d[\\s\\S]*State: (${states})\\b`);
  await waitForText(road.page, ended, { timeout: RUN_MS, what: `the run to end ${states}` });
  const summary = await summaryCounts(road.page);
  const { missing } = road.disk();
  // A cancel leaves files behind on purpose; anything else that is missing is a failure.
  if (states !== 'canceled') assert.ok(summary.failed >= missing, `the summary shows ${summary.failed} failures for ${missing} files missing`);
  return { summary, missing };
}

// After the run: when the job stayed open, one "Resume restore" brings the rest.
async function resumeIfOpen(road) {
  const open = (await service('/restore/running')).json?.job;
  if (!open) return false;
  const pending = (await service(`/restore/items/pending?job_id=${encodeURIComponent(open.id)}`)).json.items.length;
  const { program, page } = road;
  if (!(await pageText(page)).includes(CARD)) {
    await navigate(program, 'queue');
    await navigate(program, 'restore');
  }
  await waitForText(page, CARD);
  await press(page, 'Resume restore');
  if (pending === 0) {
    // Every report reached the service, though an answer was lost in the outage (the run counted
    // that file failed; it is on disk): nothing is left to bring, and the job is closed by hand.
    await dismissAlert(program, page, 'No pending items to resume.');
    await navigate(program, 'queue');
    await navigate(program, 'restore');
    await waitForText(page, CARD);
    await press(page, 'Abandon restore');
    await waitForNoText(page, CARD);
    return true;
  }
  await endedRun(road, 'done', pending);
  return true;
}

async function allBack(road) {
  assert.deepEqual(road.disk(), { found: FILES, missing: 0 });
  await waitFor(noOpenJob, { what: 'the job to be closed' });
  assert.deepEqual(await alerts(road.page), []);
}

const outage = (name, when) => ({
  name,
  timeout: 300000,
  async run(t) {
    const road = await staged(t, `outage-${when}`);
    await planAndStart(road.page);
    if (when === 'ended') {
      // The last files go by in a few milliseconds each, quicker than the card is redrawn: the
      // files on disk tell when the run is that near its end.
      await waitFor(() => listFiles(road.target).length >= FILES - 8, { timeout: RUN_MS, interval: 5, what: 'the run near its end' });
    } else {
      await waitForRestored(road.page, 300, { timeout: RUN_MS });
    }
    await road.kill();
    if (when === 400) await sleep(400);
    if (when !== 'ended') await road.restart();
    const first = await endedRun(road, 'done|failed');
    if (when === 'ended') {
      assert.ok(first.missing > 0, 'files were left to bring');
      await road.restart();
    }
    await resumeIfOpen(road);
    await allBack(road);
    assert.ok((await finishReports(road.page)).length <= 2);
  },
});

export const tests = [
  outage('the stand-in killed mid-run and started again at once: every file back, none twice', 0),
  outage('the stand-in killed mid-run and started again after 400 ms: every file back, none twice', 400),
  outage('the stand-in killed mid-run and started again after the run has ended: one resume brings the rest', 'ended'),
  {
    name: 'leaving the screen mid-run: on return the run is shown, taken back and cancelled, and finishes once',
    timeout: 300000,
    async run(t) {
      const road = await staged(t, 'leave');
      const { program, page } = road;
      await planAndStart(page);
      await waitForRestored(page, 100, { timeout: RUN_MS });
      await navigate(program, 'queue');
      await navigate(program, 'restore');
      const shown = await waitForText(page, [CARD, 'Files restored so far: ']);
      const soFar = Number(shown.match(/Files restored so far: (\d+) \/ (\d+)/)[1]);
      assert.ok(soFar > 0 && soFar < FILES, `the card counts the run (${soFar})`);
      await waitFor(async () => Number((await pageText(page)).match(/Files restored so far: (\d+)/)[1]) > soFar, {
        what: 'the card to follow the run',
      });
      assert.ok((await pageText(page)).includes('No folder selected'));

      await press(page, 'Resume restore');
      await waitForText(page, ['State: running', `→ ${road.target}`]);
      const taken = await restoredCount(page);
      await press(page, 'Cancel');
      await waitForText(page, 'State: canceled');
      const { summary, missing } = await endedRun(road, 'canceled');
      assert.ok(summary.created >= taken && summary.created < FILES, `cancelled after ${summary.created} files`);
      assert.equal(summary.created, FILES - missing, 'the summary counts every file on disk');
      await waitFor(noOpenJob, { what: 'the cancelled job to be closed' });
      await waitForNoCard(page);
      assert.equal((await finishReports(page)).length, 1, 'one finish report');
      assert.equal(JSON.parse((await finishReports(page))[0]).status, 'partial');
      assert.equal(road.disk().missing, missing, 'nothing is written after the end');
    },
  },
];

async function waitForNoCard(page) {
  await waitFor(async () => !(await pageText(page)).includes(CARD), { what: 'the card to go' });
}
