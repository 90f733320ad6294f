// Restore onto a disk that changes under the run, or refuses what it is given: a file the user
// saves at its target while it downloads, a folder removed after the run made it, a disk that
// fills up while a body is handed over, and a FUSE mount that holds no file without a name, with
// little memory allowed for a body. Files of the form the shell names its staging files are the
// user's like any other: only what a program killed mid-write left is removed, by the next run.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshHome, addUser, waitFor } from '../lib/program.mjs';
import {
  alerts, bytes, chooseRadio, faultService, listFiles, navigate, press, restoreInto, sameBytes,
  service, signIn, startFast, summaryCounts, tickFolder, waitForNoText, waitForRunEnd, waitForText, watchAlerts,
  writeTree,
} from '../lib/flows.mjs';

const EMAIL = 'dora@example.com';
const PASSWORD = 'disk-pw-1';
const MiB = 1024 * 1024;

// A signed-in program on the Restore screen, behind the fault service, with `files` in the
// stand-in's storage (as its uploader would have left them, in "archive") and the account ticked.
async function onRestoreScreen(t, name, files, env = {}) {
  const home = freshHome(t, name);
  addUser(home, EMAIL, 'Dora', PASSWORD);
  const fake = await faultService(t, { home });
  const program = t.track(await startFast(home, env));
  const page = await signIn(program, EMAIL, PASSWORD);
  await watchAlerts(page);
  const me = await service('/v2/user/me');
  const storage = join(home, 'backend', 'storage', `user_${me.json.user_id}`, 'sources', 'archive');
  writeTree(storage, files);
  await navigate(program, 'restore');
  await tickFolder(page, 'sources');
  return { home, fake, program, page, storage };
}

// The rows of the progress card's table: [file, status, error].
async function rows(page) {
  const cells = await page.$$eval('table tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  return cells.filter((r) => r.length >= 4).map((r) => r.slice(1, 4));
}

// Why this world cannot mount disks of its own, or '' when it can: root in a mount namespace of
// its own (tests/e2e/road makes one), so that what the test mounts goes with it.
function noMountsHere() {
  if (process.getuid?.() !== 0) return 'mounting a disk needs root';
  const outer = process.env.QL_E2E_OUTER_MNT;
  if (!outer || execFileSync('readlink', ['/proc/self/ns/mnt'], { encoding: 'utf8' }).trim() === outer) {
    return 'this world has no mount namespace of its own';
  }
  return '';
}

function mount(t, args, folder) {
  mkdirSync(folder, { recursive: true });
  execFileSync(args[0], [...args.slice(1), folder]);
  t.defer(() => execFileSync('umount', ['-l', folder]));
}

const USER_FILE = Buffer.from('the user saved this while the restore ran\n');

// One run per choice, each into a folder of its own: the run makes "archive/docs" for the first
// file, and the user saves "report.bin" there while the restore downloads it.
const SAVED_DURING_DOWNLOAD = [
  { choice: 'Skip', summary: 'Created: 2 • Renamed: 0 • Skipped: 1 • Failed: 0', user: 'report.bin', restored: null },
  {
    choice: 'Auto-rename (recommended)',
    summary: 'Created: 2 • Renamed: 1 • Skipped: 0 • Failed: 0',
    user: 'report.bin',
    restored: 'report_1.bin',
  },
  { choice: 'Overwrite', summary: 'Created: 3 • Renamed: 0 • Skipped: 0 • Failed: 0', user: null, restored: 'report.bin' },
];

export const tests = [
  {
    name: 'a file the user saves at its target while it downloads is kept under Skip and Auto-rename, replaced under Overwrite',
    timeout: 180000,
    async run(t) {
      const files = { 'docs/00.bin': bytes(3000, 1), 'docs/01.bin': bytes(5000, 2), 'docs/report.bin': bytes(2 * MiB, 3) };
      // Staged under a name, the body shows on the disk once it is on its way to the shell: by
      // then the run has done whatever look at the target it takes before the download.
      const road = await onRestoreScreen(t, 'saved-meanwhile', files, { QL_NAMED_STAGING: '1' });
      for (const { choice, summary, user, restored } of SAVED_DURING_DOWNLOAD) {
        const target = join(road.home, `out ${choice.split(' ')[0]}`);
        const docs = join(target, 'archive', 'docs');
        const held = road.fake.hold((path) => path.endsWith('/docs/report.bin'), { stallAfter: 64 * 1024 });
        await restoreInto(road.program, road.page, target, choice);
        await held.arrived;
        await waitFor(() => readdirSync(target).some((name) => name.endsWith('.part')), { what: 'the body staged' });
        assert.ok(existsSync(join(docs, '01.bin')), 'the files before are written');
        writeFileSync(join(docs, 'report.bin'), USER_FILE);
        held.release();
        await waitForRunEnd(road.page, 'done');
        await waitForText(road.page, summary);
        const names = readdirSync(docs).sort();
        assert.deepEqual(names, ['00.bin', '01.bin', 'report.bin', ...(restored && user ? [restored] : [])].sort(), choice);
        if (user) assert.deepEqual(readFileSync(join(docs, user)), USER_FILE, `${choice}: the user's file is as saved`);
        if (restored) assert.ok(sameBytes(join(road.storage, 'docs', 'report.bin'), join(docs, restored)), `${choice}: restored`);
      }
    },
  },
  {
    name: 'a folder removed after the run made it is made again, and every later file of it restored',
    timeout: 150000,
    async run(t) {
      const files = {};
      for (let i = 0; i < 30; i += 1) files[`docs/f${String(i).padStart(2, '0')}.bin`] = bytes(1000 + i * 77, 10 + i);
      const road = await onRestoreScreen(t, 'folder-removed', files);
      const target = join(road.home, 'out');
      const docs = join(target, 'archive', 'docs');
      const held = road.fake.hold((path) => path.endsWith('/docs/f10.bin'));
      await restoreInto(road.program, road.page, target, 'Auto-rename (recommended)');
      await held.arrived;
      assert.equal(listFiles(docs).length, 10, 'the files before are written');
      // The user tidies up.
      rmSync(docs, { recursive: true });
      held.release();
      await waitForRunEnd(road.page, 'done');
      await waitForText(road.page, 'Created: 30 • Renamed: 0 • Skipped: 0 • Failed: 0');
      const later = Object.keys(files).slice(10);
      assert.deepEqual(listFiles(docs).sort(), later.map((rel) => rel.slice('docs/'.length)));
      for (const rel of later) assert.ok(sameBytes(join(road.storage, rel), join(target, 'archive', rel)), rel);
    },
  },
  {
    name: 'a disk that fills up while a body is handed over fails that file at once with its reason; the next is restored',
    timeout: 120000,
    async run(t) {
      const cannot = noMountsHere();
      if (cannot) return t.skip(cannot);
      const files = { 'a big.bin': bytes(12 * MiB, 4), 'b small.txt': bytes(4000, 5) };
      const road = await onRestoreScreen(t, 'disk-full', files);
      const target = join(road.home, 'small disk');
      mount(t, ['mount', '-t', 'tmpfs', '-o', 'size=4m', 'tmpfs'], target);
      // The body stops after 6 MiB, and comes no further: the disk is full before that, and the
      // file must end without the rest.
      road.fake.hold((path) => path.endsWith('/a big.bin'), { stallAfter: 6 * MiB });
      await restoreInto(road.program, road.page, target, 'Auto-rename (recommended)');
      await waitForRunEnd(road.page, 'failed');
      await waitForText(road.page, 'Created: 1 • Renamed: 0 • Skipped: 0 • Failed: 1');
      const reason = `failed to write ${target}: No space left on device (os error 28)`;
      assert.deepEqual((await rows(road.page)).find(([file]) => file === 'a big.bin'), ['a big.bin', 'failed', reason]);
      // One download: the refusal was not taken for the service's fault.
      assert.equal(road.fake.downloads.filter((path) => path.endsWith('/a big.bin')).length, 1);
      const db = join(road.home, 'backend', 'backend.sqlite3');
      const recorded = execFileSync('sqlite3', [db, "SELECT state, error FROM restore_items WHERE item_id LIKE '%a big.bin';"], {
        encoding: 'utf8',
      }).trim();
      assert.equal(recorded, `failed|${reason}`);
      assert.deepEqual(listFiles(target), ['archive/b small.txt']);
      assert.ok(sameBytes(join(road.storage, 'b small.txt'), join(target, 'archive', 'b small.txt')));
    },
  },
  {
    name: 'a disk with exactly the room for some files: they come whole, the rest fail with the system’s text, and come once there is room',
    timeout: 150000,
    async run(t) {
      const cannot = noMountsHere();
      if (cannot) return t.skip(cannot);
      // 257 pages of 4 KiB: the empty file takes none, the byte one, the MiB the other 256.
      const files = {
        'a empty.bin': Buffer.alloc(0),
        'b one byte.bin': bytes(1, 11),
        'c the rest.bin': bytes(MiB, 12),
        'd no room.bin': bytes(1, 13),
        'e no room either.bin': bytes(300 * 1024, 14),
      };
      const road = await onRestoreScreen(t, 'exact-room', files);
      const target = join(road.home, 'small disk');
      mount(t, ['mount', '-t', 'tmpfs', '-o', 'size=1028k', 'tmpfs'], target);
      await restoreInto(road.program, road.page, target, 'Skip');
      await waitForRunEnd(road.page, 'failed');
      await waitForText(road.page, 'Created: 3 • Renamed: 0 • Skipped: 0 • Failed: 2');
      const failed = (await rows(road.page)).filter(([, status]) => status === 'failed');
      assert.deepEqual(failed.map(([file]) => file), ['d no room.bin', 'e no room either.bin']);
      // Which step meets the full disk first (the staging or the write) names the folder or the file.
      for (const [, , error] of failed) assert.match(error, /^failed to write .+: No space left on device \(os error 28\)$/);
      const whole = ['a empty.bin', 'b one byte.bin', 'c the rest.bin'];
      assert.deepEqual(listFiles(join(target, 'archive')).sort(), whole);
      for (const rel of whole) assert.ok(sameBytes(join(road.storage, rel), join(target, 'archive', rel)), rel);

      // Room made, the same restore again: what is there is skipped, the rest comes whole.
      execFileSync('mount', ['-o', 'remount,size=4m', target]);
      await restoreInto(road.program, road.page, target, 'Skip');
      await waitForRunEnd(road.page, 'done');
      await waitForText(road.page, 'Created: 2 • Renamed: 0 • Skipped: 3 • Failed: 0');
      assert.deepEqual(listFiles(join(target, 'archive')).sort(), Object.keys(files));
      for (const rel of Object.keys(files)) assert.ok(sameBytes(join(road.storage, rel), join(target, 'archive', rel)), rel);
    },
  },
  {
    name: 'onto a FUSE mount that holds no file without a name, a body larger than the memory allowed is restored whole',
    timeout: 120000,
    async run(t) {
      const cannot =
        noMountsHere() ||
        (!existsSync('/dev/fuse') && 'no /dev/fuse here') ||
        (spawnSync('bindfs', ['--version']).status !== 0 && 'bindfs is not installed');
      if (cannot) return t.skip(cannot);
      // 4 MiB for a body kept in memory: this one must go to the disk as it comes.
      const files = { 'film.mkv': bytes(24 * MiB + 3, 6), 'notes/a.txt': bytes(900, 7) };
      const road = await onRestoreScreen(t, 'fuse', files, { QL_BYTES_HELD_LIMIT: String(4 * MiB) });
      const plain = join(road.home, 'plain');
      const target = join(road.home, 'mounted');
      mkdirSync(plain);
      mount(t, ['bindfs', plain], target);
      // The user's files, one of the very form of the staging files and some that only look like it.
      const users = ['.film.mkv.0123456789abcdef.part', '.notes.part', 'film.mkv.0123456789abcdef.part'];
      for (const name of users) writeFileSync(join(target, name), 'x');
      await restoreInto(road.program, road.page, target, 'Auto-rename (recommended)');
      await waitForRunEnd(road.page, 'done');
      await waitForText(road.page, 'Created: 2 • Renamed: 0 • Skipped: 0 • Failed: 0');
      // Nothing of this run's staging is left, hidden or not, and nothing of the user's is gone.
      assert.deepEqual(readdirSync(target).sort(), ['archive', ...users].sort());
      assert.deepEqual(listFiles(join(target, 'archive')).sort(), ['film.mkv', 'notes/a.txt']);
      for (const rel of Object.keys(files)) assert.ok(sameBytes(join(road.storage, rel), join(target, 'archive', rel)), rel);
    },
  },
  {
    name: 'files of the staging form the user keeps, and one from the backup, are all there after two runs; the second skips every file the first restored',
    timeout: 180000,
    async run(t) {
      // One of the backup's own files has the form; the user counts ".part" files.
      const files = { 'docs/.kept.jpg.0123456789abcdef.part': bytes(70 * 1024, 31), 'docs/a.txt': bytes(5000, 32) };
      const road = await onRestoreScreen(t, 'staging-form', files, { QL_NAMED_STAGING: '1' });
      const target = join(road.home, 'out');
      const docs = join(target, 'archive', 'docs');
      mkdirSync(docs, { recursive: true });
      // In the destination, and in a folder the run writes into.
      const users = {
        [join(target, '.photo.jpg.fedcba9876543210.part')]: Buffer.from('the user’s photo\n'),
        [join(docs, '.notes.txt.00112233445566aa.part')]: Buffer.from('the user’s notes\n'),
      };
      for (const [path, content] of Object.entries(users)) writeFileSync(path, content);
      await restoreInto(road.program, road.page, target, 'Auto-rename (recommended)');
      await waitForRunEnd(road.page, 'done');
      await waitForText(road.page, 'Created: 2 • Renamed: 0 • Skipped: 0 • Failed: 0');
      await restoreInto(road.program, road.page, target, 'Skip');
      await waitForRunEnd(road.page, 'done');
      await waitForText(road.page, 'Created: 0 • Renamed: 0 • Skipped: 2 • Failed: 0');
      for (const [path, content] of Object.entries(users)) assert.deepEqual(readFileSync(path), content, path);
      for (const rel of Object.keys(files)) assert.ok(sameBytes(join(road.storage, rel), join(target, 'archive', rel)), rel);
      assert.deepEqual(listFiles(target).sort(), [
        '.photo.jpg.fedcba9876543210.part',
        'archive/docs/.kept.jpg.0123456789abcdef.part',
        'archive/docs/.notes.txt.00112233445566aa.part',
        'archive/docs/a.txt',
      ]);
      assert.doesNotMatch(road.program.stderr, /removed a staging file/);
    },
  },
  {
    name: 'a program killed mid-write leaves a staging file that the next run removes; the user’s file of its form beside it stays',
    timeout: 180000,
    async run(t) {
      const files = { 'big.bin': bytes(8 * MiB, 41) };
      const road = await onRestoreScreen(t, 'killed', files, { QL_NAMED_STAGING: '1' });
      const target = join(road.home, 'out');
      const held = road.fake.hold((path) => path.endsWith('/big.bin'), { stallAfter: 2 * MiB });
      await restoreInto(road.program, road.page, target, 'Skip');
      await held.arrived;
      const staged = await waitFor(
        () => readdirSync(target).find((name) => name.endsWith('.part') && statSync(join(target, name)).size >= MiB),
        { what: 'the body staged under a name' },
      );
      await road.program.stop();
      held.release();
      assert.ok(existsSync(join(target, staged)), 'the killed program left its staging file');
      const users = join(target, '.upload.0123456789abcdef.part');
      writeFileSync(users, USER_FILE);

      // The next start offers the job; resuming it is the next run into the folder.
      const again = t.track(await startFast(road.home, { QL_NAMED_STAGING: '1' }));
      const page = await again.page('index.html');
      await waitForText(page, 'Profile', { timeout: 30000, what: 'the Account screen of a signed-in start' });
      await watchAlerts(page);
      await navigate(again, 'restore');
      await waitForText(page, 'An interrupted restore is still running');
      await waitForText(page, '📁 sources');
      await chooseRadio(page, 'Skip');
      await press(page, 'Resume restore');
      await waitForRunEnd(page, 'done');
      await waitForNoText(page, 'An interrupted restore is still running');
      assert.ok(!existsSync(join(target, staged)), 'the leftover is removed');
      assert.ok(again.stderr.includes(`removed a staging file an earlier run left: ${join(target, staged)}`), 'the removal is logged');
      assert.deepEqual(readFileSync(users), USER_FILE, 'the user’s file of the same form stays');
      assert.deepEqual(readdirSync(target).sort(), ['.upload.0123456789abcdef.part', 'archive']);
      assert.ok(sameBytes(join(road.storage, 'big.bin'), join(target, 'archive', 'big.bin')));
      assert.deepEqual(await alerts(page), []);
    },
  },
];
