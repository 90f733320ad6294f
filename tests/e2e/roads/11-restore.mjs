// Restore: a backed-up tree brought back byte for byte, the three conflict policies, cancel,
// leaving the screen during a run, resuming and abandoning an interrupted job, and the refusal of
// a destination that is being backed up.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshHome, addUser, waitFor } from '../lib/program.mjs';
import {
  alerts, buttonState, bytes, chooseRadio, chooseRestoreFolder, dismissAlert, faultService, listFiles,
  mainWindow, navigate, openFolder, pageText, pickFolder, planAndStart, press, restoreInto, sameBytes,
  screenshotWindow, service, signIn, startFast, tickFolder, waitForDone, waitForNoText, waitForRunEnd, waitForText,
  watchAlerts, writeTree,
} from '../lib/flows.mjs';

const EMAIL = 'rita@example.com';
const PASSWORD = 'restore-pw-1';

// A few hundred small pictures in nested folders whose names hold blanks and brackets, and a few
// files of some MB.
function photoTree() {
  const files = {};
  const folders = ['2019/January', '2019/February [old]', '2020/Trip to Rome (day 1)', '2020/Trip to Rome (day 2)', 'misc'];
  let n = 0;
  for (const folder of folders) {
    for (let i = 0; i < 40; i += 1) {
      n += 1;
      const name = i % 3 === 0 ? `IMG ${1000 + i}.jpg` : i % 3 === 1 ? `shot [${i}].png` : `scan (${i}) final.jpeg`;
      files[`${folder}/${name}`] = bytes(200 + ((n * 37) % 3000), n);
    }
  }
  files['raw/big one.tif'] = bytes(3 * 1024 * 1024, 901);
  files['raw/big [two].tif'] = bytes(2 * 1024 * 1024 + 17, 902);
  files['raw/nested/deeper/big three.tif'] = bytes(4 * 1024 * 1024 - 5, 903);
  files['top level.gif'] = bytes(10, 904);
  return files;
}

// Signs in, watches `source` and waits until all of its files are in the cloud.
async function backedUp(t, name, files, { downloadDelayMs = 0 } = {}) {
  const home = freshHome(t, name);
  addUser(home, EMAIL, 'Rita', PASSWORD);
  const source = join(home, 'photos');
  writeTree(source, files);
  // Downloads held back make a run last long enough to act on it midway.
  if (downloadDelayMs) await faultService(t, { home, downloadDelayMs });
  const program = t.track(await startFast(home));
  const page = await signIn(program, EMAIL, PASSWORD);
  const added = await service('/dirs', { method: 'POST', body: { path: source, recursive: true } });
  assert.equal(added.status, 200, added.text);
  await waitForDone(Object.keys(files).length, { timeout: 40000 });
  await watchAlerts(page);
  return { home, source, program, page };
}

function assertSameTree(source, target, rels) {
  for (const rel of rels) {
    assert.ok(existsSync(join(target, rel)), `restored ${rel}`);
    assert.ok(sameBytes(join(source, rel), join(target, rel)), `same bytes in ${rel}`);
  }
}

function renamed(rel) {
  const dot = rel.lastIndexOf('.');
  return `${rel.slice(0, dot)}_1${rel.slice(dot)}`;
}

async function noRunningJob() {
  const running = await service('/restore/running');
  return running.json?.ok === true && !running.json.job;
}

// 24 files of 1 MiB backed up, downloads held back so that a run lasts, the whole account ticked.
async function reelsOnRestoreScreen(t, name, { downloadDelayMs = 120 } = {}) {
  const files = {};
  for (let i = 0; i < 24; i += 1) files[`reels/reel ${String(i).padStart(2, '0')}.tif`] = bytes(1024 * 1024 + i, 500 + i);
  const backup = await backedUp(t, name, files, { downloadDelayMs });
  await navigate(backup.program, 'restore');
  await tickFolder(backup.page, 'sources');
  return { ...backup, all: Object.keys(files).sort() };
}

export const tests = [
  {
    name: 'a backed-up tree comes back byte for byte; a watched destination is refused',
    timeout: 150000,
    async run(t) {
      const files = photoTree();
      const { home, source, program, page } = await backedUp(t, 'restore', files);
      const all = Object.keys(files).sort();

      await navigate(program, 'restore');
      await waitForText(page, ['📂 user_', '📁 sources']);

      // A destination inside a watched folder is refused and nothing is taken.
      await press(page, 'Restore to…');
      await pickFolder(program, join(source, '2019'));
      await dismissAlert(
        program,
        page,
        'You can’t restore into a folder that is being backed up.\n\nChoose a different folder that is NOT one of your watched folders.',
      );
      assert.ok((await pageText(page)).includes('No folder selected'));

      const target = join(home, 'restored here');
      mkdirSync(target);
      await chooseRestoreFolder(program, page, target);

      await tickFolder(page, 'sources');
      await waitForText(page, ['Selected: 1 item', 'Folder: sources']);
      const confirm = await planAndStart(page);
      assert.match(await pageText(page), new RegExp(`Files in plan: ${all.length}\\b`));
      const mib = (Object.values(files).reduce((sum, b) => sum + b.length, 0) / 1048576).toFixed(2);
      assert.equal(confirm, `Confirm restore of ${all.length} files (~${mib} MiB) to ${target}?`);

      // The Restore screen during its run, for the README.
      await waitForText(page, ['State: running', 'Current: ', /\((\d{3})\/\d+\)/], { timeout: 20000 });
      await screenshotWindow((await mainWindow(program)).id, 'readme-restore');

      await waitForRunEnd(page, 'done');
      await waitForText(page, `Created: ${all.length} • Renamed: 0 • Skipped: 0 • Failed: 0`);
      // The watched folder comes back under its own name.
      assert.deepEqual(listFiles(target), all.map((rel) => `photos/${rel}`));
      assertSameTree(source, join(target, 'photos'), all);
      await waitFor(noRunningJob, { what: 'the job to be finished at the stand-in' });
      const stored = await page.evaluate(() => localStorage.getItem('ql.restore.lastSummaryText'));
      assert.equal(stored.split('\n')[0], `Created: ${all.length}`);
      assert.deepEqual(await alerts(page), []);
    },
  },
  {
    name: 'restored again into the same folder: rename, skip and overwrite',
    timeout: 150000,
    async run(t) {
      const files = Object.fromEntries(Object.entries(photoTree()).filter(([rel]) => rel.startsWith('2020/')));
      const { home, source, program, page } = await backedUp(t, 'policies', files);
      const all = Object.keys(files).sort();
      await navigate(program, 'restore');
      await tickFolder(page, 'sources');
      const target = join(home, 'restored here');
      await restoreInto(program, page, target);
      await waitForRunEnd(page, 'done');
      await waitForText(page, `Created: ${all.length} • Renamed: 0 • Skipped: 0 • Failed: 0`);
      const restored = join(target, 'photos');

      // The later runs take one folder: untick the account, tick Rome's second day.
      const rome = all.filter((rel) => rel.startsWith('2020/Trip to Rome (day 2)/'));
      await tickFolder(page, 'sources');
      await openFolder(page, 'sources');
      await openFolder(page, 'photos');
      await openFolder(page, '2020');
      await tickFolder(page, 'Trip to Rome (day 2)');
      await waitForText(page, ['Selected: 1 item', 'Folder: Trip to Rome (day 2)']);

      // Rename: every file lands beside the first copy as name_1.ext.
      await chooseRadio(page, 'Auto-rename (recommended)');
      await planAndStart(page);
      await waitForRunEnd(page, 'done');
      await waitForText(page, `Created: 0 • Renamed: ${rome.length} • Skipped: 0 • Failed: 0`);
      for (const rel of rome) assert.ok(sameBytes(join(source, rel), join(restored, renamed(rel))), `renamed copy of ${rel}`);
      assert.equal(listFiles(target).length, all.length + rome.length);

      // Skip: nothing is written.
      await chooseRadio(page, 'Skip');
      await planAndStart(page);
      await waitForRunEnd(page, 'done');
      await waitForText(page, `Created: 0 • Renamed: 0 • Skipped: ${rome.length} • Failed: 0`);
      assert.equal(listFiles(target).length, all.length + rome.length);

      // Overwrite: spoiled copies get their bytes back, no new names appear.
      const spoiled = rome.slice(0, 3);
      for (const rel of spoiled) writeFileSync(join(restored, rel), 'spoiled');
      await chooseRadio(page, 'Overwrite');
      await planAndStart(page);
      await waitForRunEnd(page, 'done');
      await waitForText(page, `Created: ${rome.length} • Renamed: 0 • Skipped: 0 • Failed: 0`);
      assertSameTree(source, restored, rome);
      assert.equal(listFiles(target).length, all.length + rome.length);
      assert.deepEqual(await alerts(page), []);
    },
  },
  {
    name: 'cancel midway: the file under way ends, the rest is skipped, the job is closed as partial',
    timeout: 150000,
    async run(t) {
      // Downloads held back longer: on a busy machine the cancel must still come before the end.
      const { home, source, program, page, all } = await reelsOnRestoreScreen(t, 'cancel', { downloadDelayMs: 400 });
      const first = join(home, 'first');
      await restoreInto(program, page, first);
      await waitForDoneCount(page, 3);
      await press(page, 'Cancel');
      await waitForText(page, 'State: canceled');
      const cancelled = await waitForText(page, /Created: \d+ • Renamed: 0 • Skipped: 0 • Failed: 0/);
      assert.ok(cancelled.includes('skipped'), 'files not started show skipped');
      assert.equal((await buttonState(page, 'Cancel')).disabled, true, 'Cancel is off once cancelled');
      await waitFor(noRunningJob, { what: 'the cancelled job to be closed' });
      const kept = listFiles(first);
      assert.ok(kept.length >= 3 && kept.length < all.length, `a part was restored (${kept.length})`);
      // The summary, made once the file under way has ended, counts what is on disk.
      assert.equal(Number(cancelled.match(/Created: (\d+)/)[1]), kept.length);
      assertSameTree(source, join(first, 'photos'), kept.map((rel) => rel.replace(/^photos\//, '')));
    },
  },
  {
    name: 'a run left during its course goes on; once ended unreported it is offered, has nothing to resume, and is abandoned',
    timeout: 150000,
    async run(t) {
      const { home, source, program, page, all } = await reelsOnRestoreScreen(t, 'left');
      // Coming back while it runs shows it in the card.
      const second = join(home, 'second');
      await restoreInto(program, page, second);
      await waitForDoneCount(page, 2);
      await navigate(program, 'queue');
      await navigate(program, 'restore');
      await waitForText(page, ['📂 user_', 'An interrupted restore is still running', 'No folder selected']);
      await waitFor(() => listFiles(second).length === all.length, { timeout: 30000, what: 'the left run to write every file' });
      assertSameTree(source, join(second, 'photos'), all);
      await waitFor(async () => (await service('/restore/running')).json?.job?.items_restored === all.length, {
        what: 'the left run to report every file',
      });
      // Once it has ended unreported, the job is offered until abandoned.
      await navigate(program, 'queue');
      await navigate(program, 'restore');
      await waitForText(page, ['An interrupted restore is still running', `Files restored so far: ${all.length} / ${all.length}`]);
      await waitForText(page, 'An interrupted restore is still running');
      await press(page, 'Resume restore');
      await dismissAlert(program, page, 'No pending items to resume.');
      await waitForNoText(page, 'An interrupted restore is still running');
      await navigate(program, 'queue');
      await navigate(program, 'restore');
      await waitForText(page, 'An interrupted restore is still running');
      assert.equal((await buttonState(page, 'Plan')).disabled, true, 'Plan waits for the interrupted job');
      await press(page, 'Abandon restore');
      await waitForNoText(page, 'An interrupted restore is still running');
      await waitFor(noRunningJob, { what: 'the abandoned job to be closed' });
    },
  },
  {
    name: 'the program ended during a run: the next start offers the job, and resuming it brings every file',
    timeout: 150000,
    async run(t) {
      const { home, source, program, page, all } = await reelsOnRestoreScreen(t, 'resume');
      // The service goes on; overwriting mends what the end may have left half written.
      const third = join(home, 'third');
      await restoreInto(program, page, third);
      await waitForDoneCount(page, 4);
      await program.stop();

      const again = t.track(await startFast(home));
      const page2 = await again.page('index.html');
      await waitForText(page2, 'Profile', { timeout: 30000, what: 'the Account screen of a signed-in start' });
      await watchAlerts(page2);
      await navigate(again, 'restore');
      const card = await waitForText(page2, ['An interrupted restore is still running', 'Files restored so far: ']);
      const restoredSoFar = Number(card.match(/Files restored so far: (\d+) \/ (\d+)/)[1]);
      assert.ok(restoredSoFar >= 4 && restoredSoFar < all.length, `the card counts the files reported (${restoredSoFar})`);
      await waitForText(page2, '📁 sources');
      await chooseRadio(page2, 'Overwrite');
      await press(page2, 'Resume restore');
      await waitForText(page2, `→ ${third}`);
      await waitForRunEnd(page2, 'done');
      await waitForNoText(page2, 'An interrupted restore is still running');
      assert.deepEqual(listFiles(third), all.map((rel) => `photos/${rel}`));
      assertSameTree(source, join(third, 'photos'), all);
      await waitFor(noRunningJob, { what: 'the resumed job to be finished' });
      assert.deepEqual(await alerts(page2), []);
    },
  },
];

async function waitForDoneCount(page, count) {
  return waitFor(
    async () => {
      const m = (await pageText(page)).match(/Overall: \d+% • .*\((\d+)\/(\d+)\)/);
      return m && Number(m[1]) >= count;
    },
    { timeout: 30000, what: `${count} files restored` },
  );
}
