// Names people really have on a Linux disk, backed up and restored through the Restore screen:
// a folder "a:b", "C:drive-like.txt", "C:\x.txt", a backslash in a name, NFC beside NFD, a name
// that is not UTF-8 (listed and restored as "caf%E9.jpg", the form local-service/README.md
// states), and a folder path past PATH_MAX. Restored onto a fresh folder, again under Skip and
// again under Auto-rename: every file there, exact, at its own name; the summary's counts equal
// to what is on the disk, and the service's record equal to the summary. And what the screen
// says when the tree cannot be loaded, or the restore cannot begin.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { addUser, freshHome } from '../lib/program.mjs';
import {
  alerts, bytes, chooseRadio, chooseRestoreFolder, faultService, listFiles, mainWindow, navigate, openFolder, pageText, planAndStart, press,
  queueRows, restoreInto, sameBytes, screenshotWindow, service, signIn, startFast, summaryCounts, tickFolder, waitForDone,
  waitForRunEnd, waitForText, watchAlerts, writeTree,
} from '../lib/flows.mjs';

const EMAIL = 'nina@example.com';
const PASSWORD = 'names-pw-1';

const utf8 = (text) => Buffer.from(text, 'utf8');
const LATIN1 = Buffer.concat([utf8('caf'), Buffer.from([0xe9]), utf8('.jpg')]);
// 21 folders of 200 bytes: the file's path is past PATH_MAX (4,096) in the watched folder, in
// the stand-in's storage and in the restore folder alike.
const DEEP = `${Array.from({ length: 21 }, (_, i) => `${String(i).padStart(2, '0')}${'d'.repeat(198)}`).join('/')}/deep.txt`;

// [the name below the watched folder, as the disk holds it; the name it is listed and restored at]
const NAMES = [
  [utf8('a:b/inside.txt'), 'a:b/inside.txt'],
  [utf8('Algorithm::Diff.3pm.gz'), 'Algorithm::Diff.3pm.gz'],
  [utf8('C:drive-like.txt'), 'C:drive-like.txt'],
  [utf8('C:\\x.txt'), 'C:\\x.txt'],
  [utf8('system-systemd\\x2dcryptsetup.slice'), 'system-systemd\\x2dcryptsetup.slice'],
  [utf8('caf\u00e9.txt'), 'caf\u00e9.txt'],
  [utf8('cafe\u0301.txt'), 'cafe\u0301.txt'],
  [LATIN1, 'caf%E9.jpg'],
  [utf8(DEEP), DEEP],
];
const FILE_TYPES = ['.txt', '.jpg', '.gz', '.slice'];

// Node's file calls take whole paths, which stop at PATH_MAX: these go one name at a time from
// an open folder.
const WRITE = `
import json, os, sys
for rel, data in json.load(sys.stdin):
    names = bytes.fromhex(rel).split(b'/')
    fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
    for name in names[:-1]:
        try:
            os.mkdir(name, dir_fd=fd)
        except FileExistsError:
            pass
        below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = below
    out = os.open(names[-1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=fd)
    os.write(out, bytes.fromhex(data))
    os.close(out)
    os.close(fd)
`;
const DIGESTS = `
import hashlib, json, os, sys
out = {}
for top, dirs, files, fd in os.fwalk(b'.', dir_fd=os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)):
    for name in files:
        with os.fdopen(os.open(name, os.O_RDONLY, dir_fd=fd), 'rb') as f:
            data = f.read()
        out[os.path.normpath(os.path.join(top, name)).hex()] = [len(data), hashlib.sha256(data).hexdigest()]
print(json.dumps(out))
`;

function writeNamed(root, files) {
  mkdirSync(root, { recursive: true });
  const input = JSON.stringify(files.map(([rel, data]) => [rel.toString('hex'), data.toString('hex')]));
  execFileSync('python3', ['-c', WRITE, root], { input });
}

// Every file below `root`: its path as text (bytes that are no UTF-8 shown as \xNN) → [size, sha256].
function filesBelow(root) {
  const found = JSON.parse(execFileSync('python3', ['-c', DIGESTS, root], { encoding: 'utf8' }));
  return Object.fromEntries(Object.entries(found).map(([hex, digest]) => [shown(Buffer.from(hex, 'hex')), digest]).sort());
}

function shown(name) {
  const text = name.toString('utf8');
  return Buffer.from(text, 'utf8').equals(name) ? text : [...name].map((b) => (b < 0x80 ? String.fromCharCode(b) : `\\x${b.toString(16)}`)).join('');
}

const digestOf = (data) => [data.length, createHash('sha256').update(data).digest('hex')];

// "<stem>_1<ext>" in the name's own folder.
function renamed(rel) {
  const dot = rel.lastIndexOf('.');
  return `${rel.slice(0, dot)}_1${rel.slice(dot)}`;
}

function sql(home, query) {
  return execFileSync('sqlite3', [join(home, 'backend', 'backend.sqlite3'), query], { encoding: 'utf8' }).trim();
}

// The stand-in's record of the last job: its status, its items by state, and the bytes of those done.
function lastJobRecord(home) {
  const [id, status] = sql(home, 'SELECT id, status FROM restore_jobs ORDER BY rowid DESC LIMIT 1;').split('|');
  const states = Object.fromEntries(
    sql(home, `SELECT state, count(*) FROM restore_items WHERE job_id = '${id}' GROUP BY state;`)
      .split('\n')
      .filter(Boolean)
      .map((line) => line.split('|'))
      .map(([state, n]) => [state, Number(n)]),
  );
  const items = sql(home, `SELECT item_id FROM restore_items WHERE job_id = '${id}' ORDER BY item_id;`).split('\n');
  const doneBytes = Number(sql(home, `SELECT coalesce(sum(bytes), 0) FROM restore_items WHERE job_id = '${id}' AND state = 'done';`));
  return { status, states, items, doneBytes };
}

export const tests = [
  {
    name: 'every name a Linux disk holds is backed up, listed readable, and restored exact at its own name, again under Skip and Auto-rename',
    timeout: 240000,
    async run(t) {
      const home = freshHome(t, 'names');
      // Node's removal stops at PATH_MAX; rm goes one name at a time.
      t.defer(() => execFileSync('rm', ['-rf', home]));
      addUser(home, EMAIL, 'Nina', PASSWORD);
      const source = join(home, 'names');
      const contents = NAMES.map(([disk], i) => [disk, bytes(500 + i * 311, 70 + i)]);
      writeNamed(source, contents);
      const program = t.track(await startFast(home));
      const page = await signIn(program, EMAIL, PASSWORD);
      await watchAlerts(page);
      assert.equal((await service('/settings/filetypes', { method: 'POST', body: FILE_TYPES })).status, 200);
      const added = await service('/dirs', { method: 'POST', body: { path: source, recursive: true } });
      assert.equal(added.status, 200, added.text);
      await waitForDone(NAMES.length, { timeout: 60000 });
      assert.deepEqual(await queueRows('error'), []);
      const me = await service('/v2/user/me');
      const account = `user_${me.json.user_id}`;

      // The Queue's rows read, the name that is not UTF-8 in its form.
      const done = (await queueRows('done')).map((row) => row.path).sort();
      assert.deepEqual(done, NAMES.map(([, listed]) => `${source}/${listed}`).sort());
      await navigate(program, 'queue');
      if ((await pageText(page)).includes('Show done')) await press(page, 'Show done');
      await waitForText(page, ['caf%E9.jpg', 'a:b/inside.txt', 'system-systemd\\x2dcryptsetup.slice']);

      // The tree lists every name as it is listed.
      await navigate(program, 'restore');
      await openFolder(page, 'sources');
      await openFolder(page, 'names');
      const top = [...new Set(NAMES.map(([, listed]) => listed.split('/')[0]))];
      await waitForText(page, top, { what: 'every name in the tree' });
      await screenshotWindow((await mainWindow(program)).id, 'restore-names-tree');
      await tickFolder(page, 'sources');

      const target = join(home, 'restored');
      mkdirSync(target);
      const expected = Object.fromEntries(contents.map(([, data], i) => [`names/${NAMES[i][1]}`, digestOf(data)]));
      const plannedIds = NAMES.map(([, listed]) => `${account}/sources/names/${listed}`).sort();
      const totalBytes = contents.reduce((sum, [, data]) => sum + data.length, 0);
      const passes = [
        { choice: null, summary: { created: NAMES.length, renamed: 0, skipped: 0, failed: 0 }, bytes: totalBytes },
        { choice: 'Skip', summary: { created: 0, renamed: 0, skipped: NAMES.length, failed: 0 }, bytes: 0 },
        { choice: 'Auto-rename (recommended)', summary: { created: 0, renamed: NAMES.length, skipped: 0, failed: 0 }, bytes: totalBytes },
      ];
      for (const [n, pass] of passes.entries()) {
        const what = pass.choice ?? 'onto a fresh folder';
        if (n === 0) await chooseRestoreFolder(program, page, target);
        if (pass.choice) await chooseRadio(page, pass.choice);
        await planAndStart(page);
        // The card of the run before stays until this one starts: its own counts end the wait.
        const { created, renamed: renamedCount, skipped, failed } = pass.summary;
        await waitForText(page, `Created: ${created} • Renamed: ${renamedCount} • Skipped: ${skipped} • Failed: ${failed}`, {
          timeout: 60000,
          what: `the summary of the run ${what}`,
        });
        await waitForRunEnd(page, 'done');
        const counts = await summaryCounts(page);
        assert.deepEqual(counts, pass.summary, what);
        if (pass.choice === 'Auto-rename (recommended)') {
          for (const [i, [, data]] of contents.entries()) expected[`names/${renamed(NAMES[i][1])}`] = digestOf(data);
        }
        // What is on the disk: every file, exact, at its own name, and nothing else.
        const onDisk = filesBelow(target);
        assert.deepEqual(onDisk, Object.fromEntries(Object.entries(expected).sort()), what);
        assert.equal(Object.keys(onDisk).length, NAMES.length * (n === 2 ? 2 : 1), what);
        // The service's record: the job began with every item, and says what the summary says.
        const record = lastJobRecord(home);
        assert.equal(record.status, 'completed', what);
        assert.deepEqual(record.items, plannedIds, what);
        const states = { done: counts.created + counts.renamed, failed: counts.failed, pending: counts.skipped };
        assert.deepEqual(record.states, Object.fromEntries(Object.entries(states).filter(([, v]) => v > 0)), what);
        assert.equal(record.doneBytes, pass.bytes, what);
      }
      assert.deepEqual(await alerts(page), []);
    },
  },
  {
    name: 'a tree level that fails says so in the box; a begin refused says why, and the next try restores',
    timeout: 120000,
    async run(t) {
      const home = freshHome(t, 'names-refused');
      addUser(home, EMAIL, 'Nina', PASSWORD);
      let failTree = true;
      let refuseBegin = true;
      const REFUSAL = 'invalid item id: user_1/sources/archive/b.txt';
      const fake = await faultService(t, {
        home,
        answer(req) {
          if (failTree && req.url.startsWith('/restore/tree') && req.url.includes('prefix=sources%2Farchive')) {
            return { status: 500, body: '{"detail":"cannot list folder: Input/output error"}' };
          }
          if (refuseBegin && req.method === 'POST' && req.url === '/restore/begin') {
            refuseBegin = false;
            return { status: 400, body: JSON.stringify({ detail: REFUSAL }) };
          }
          return null;
        },
      });
      const program = t.track(await startFast(home));
      const page = await signIn(program, EMAIL, PASSWORD);
      await watchAlerts(page);
      const me = await service('/v2/user/me');
      const storage = join(home, 'backend', 'storage', `user_${me.json.user_id}`, 'sources', 'archive');
      const files = { 'a.txt': bytes(700, 1), 'b.txt': bytes(900, 2) };
      writeTree(storage, files);

      // The level below "archive" fails: the box says so, with the error's message, for good.
      await navigate(program, 'restore');
      await waitForText(page, 'The cloud tree could not be loaded: restore/tree 500');
      assert.ok(!(await pageText(page)).includes('Loading…'));
      await screenshotWindow((await mainWindow(program)).id, 'restore-tree-not-loaded');

      // Another visit loads it; the first begin is refused, and the screen says why.
      failTree = false;
      await navigate(program, 'queue');
      await navigate(program, 'restore');
      await tickFolder(page, 'sources');
      const target = join(home, 'restored');
      await restoreInto(program, page, target);
      await waitForText(page, `The restore could not begin: ${REFUSAL}`);
      assert.equal(fake.downloads.length, 0, 'nothing downloaded');
      assert.deepEqual(listFiles(target), []);

      // The screen is as it was: the same plan starts at once, and the reason goes.
      await planAndStart(page);
      await waitForText(page, 'Created: 2 • Renamed: 0 • Skipped: 0 • Failed: 0', { timeout: 30000 });
      await waitForRunEnd(page, 'done');
      assert.ok(!(await pageText(page)).includes('The restore could not begin'));
      assert.deepEqual(listFiles(target), ['archive/a.txt', 'archive/b.txt']);
      for (const rel of Object.keys(files)) assert.ok(sameBytes(join(storage, rel), join(target, 'archive', rel)), rel);
      assert.deepEqual(await alerts(page), []);
    },
  },
];
