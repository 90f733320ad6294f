// Faults at the shell's edge, sent from the real main page: bad command arguments, unknown
// commands, guarded calls the access table refuses, file access outside the allowed folder, bad
// restore folders and addresses that are never opened.
import assert from 'node:assert/strict';
import {
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freshHome, waitFor } from '../lib/program.mjs';
import { invoke, mainShown, shellCaughtUp, startHandedOver } from '../lib/flows.mjs';

function tempFolder(t, tag) {
  const dir = mkdtempSync(join(tmpdir(), `ql-e2e-${tag}-`));
  t.defer(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

const writeFile = (page, path, bytes) =>
  page.evaluate(
    (p, b) =>
      window.__webshell_ipc.invokeBytes('plugin:fs|write_file', { path: p }, new Uint8Array(b)).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error }),
      ),
    path,
    bytes,
  );

const refused = (error) => ({ ok: false, error });

export const tests = [
  {
    name: 'shell commands with missing or mistyped arguments and unknown names answer the exact texts and do nothing',
    async run(t) {
      const { program, page } = await startHandedOver(t, freshHome(t, 'args'));
      const before = program.debugLines().length;
      const cases = [
        ['ql_debug_log', {}, 'invalid args `line` for command `ql_debug_log`: command ql_debug_log missing required key line'],
        ['ql_debug_log', { line: 5 }, 'invalid args `line` for command `ql_debug_log`: invalid type: integer `5`, expected a string'],
        ['ql_debug_log', { line: null }, 'invalid args `line` for command `ql_debug_log`: invalid type: null, expected a string'],
        ['ql_debug_log', { Line: 'x' }, 'invalid args `line` for command `ql_debug_log`: command ql_debug_log missing required key line'],
        ['allow_restore_base', {}, 'invalid args `dir` for command `allow_restore_base`: command allow_restore_base missing required key dir'],
        ['allow_restore_base', { dir: true }, 'invalid args `dir` for command `allow_restore_base`: invalid type: boolean `true`, expected a string'],
        ['app_Ready', {}, 'Command app_Ready not found'],
        ['app_ready ', {}, 'Command app_ready  not found'],
        ['ql_debug', { line: 'x' }, 'Command ql_debug not found'],
      ];
      for (const [cmd, payload, text] of cases) {
        assert.deepEqual(await invoke(page, cmd, payload), refused(text), `${cmd} ${JSON.stringify(payload)}`);
      }
      // None printed; a good call afterwards still does.
      assert.deepEqual(await invoke(page, 'ql_debug_log', { line: 'after the faults' }), { ok: true, value: null });
      await waitFor(() => program.debugLines().length > before, { timeout: 3000, what: 'the good line' });
      assert.deepEqual(program.debugLines().slice(before), ['[ql-debug] after the faults']);
      // The commands that take nothing ignore what they are given.
      assert.deepEqual(await invoke(page, 'clear_backend_pid', { app: 1, dir: 5 }), { ok: true, value: null });
    },
  },
  {
    name: 'guarded calls that the access table does not grant are refused; granted ones run',
    async run(t) {
      const { program, page } = await startHandedOver(t, freshHome(t, 'acl'));
      for (const cmd of ['plugin:window|show', 'plugin:window|set_focus', 'plugin:window|close', 'plugin:shell|stdin_write', 'plugin:fs|size']) {
        assert.deepEqual(await invoke(page, cmd, {}), refused(`Command ${cmd} not allowed by ACL`), cmd);
      }
      assert.deepEqual(await invoke(page, 'plugin:app|version', {}), { ok: true, value: '1.0.0' });
      assert.ok(mainShown(program), 'main is still shown');
      assert.equal(program.exitCode, undefined);
    },
  },
  {
    name: 'file access outside the allowed folder and through ".." is refused; inside it a write lands byte for byte',
    async run(t) {
      const { page } = await startHandedOver(t, freshHome(t, 'fs'));
      const dir = tempFolder(t, 'restore');
      const nested = join(dir, 'a', 'b');
      const bytes = Array.from({ length: 1024 }, (_, i) => (i * 37) % 256);

      // Nothing is open before a folder is allowed.
      for (const [cmd, args, path] of [
        ['plugin:fs|stat', { path: dir }, dir],
        ['plugin:fs|read_dir', { path: dir }, dir],
        ['plugin:fs|exists', { path: '/etc/hostname' }, '/etc/hostname'],
      ]) {
        assert.deepEqual(await invoke(page, cmd, args), refused(`forbidden path: ${path}`), `${cmd} ${path}`);
      }
      assert.deepEqual(await writeFile(page, join(dir, 'early.bin'), bytes), refused(`forbidden path: ${join(dir, 'early.bin')}`));
      assert.equal(existsSync(join(dir, 'early.bin')), false);

      assert.deepEqual(await invoke(page, 'allow_restore_base', { dir }), { ok: true, value: null });
      assert.deepEqual(await invoke(page, 'plugin:fs|mkdir', { path: nested, options: { recursive: true } }), { ok: true, value: null });
      const target = join(nested, 'photo.bin');
      assert.deepEqual(await writeFile(page, target, bytes), { ok: true, value: null });
      assert.deepEqual([...readFileSync(target)], bytes, 'the file holds exactly the bytes sent');
      const listing = await invoke(page, 'plugin:fs|read_dir', { path: nested });
      assert.deepEqual(listing.value?.map((e) => e.name), ['photo.bin']);

      // Out of the folder again: through "..", and a sibling whose name merely begins the same.
      const parent = join(dir, '..');
      const escapes = [`${dir}/../escaped.bin`, `${dir}/a/../../escaped.bin`, `${dir}2/escaped.bin`];
      for (const path of escapes) {
        assert.deepEqual(await writeFile(page, path, bytes), refused(`forbidden path: ${path}`), path);
      }
      assert.equal(existsSync(join(parent, 'escaped.bin')), false);
      assert.deepEqual(await invoke(page, 'plugin:fs|read_dir', { path: `${dir}/..` }), refused(`forbidden path: ${dir}/..`));
      assert.deepEqual(await invoke(page, 'plugin:fs|read_dir', { path: '/etc' }), refused('forbidden path: /etc'));
    },
  },
  {
    name: 'a restore folder named with "[", "]" and blanks opens exactly that folder, and writes land there',
    async run(t) {
      const { page } = await startHandedOver(t, freshHome(t, 'fs-names'));
      const base = tempFolder(t, 'names');
      const dir = join(base, 'Photos [2020]');
      const bytes = Array.from({ length: 300 }, (_, i) => 255 - (i % 256));
      assert.deepEqual(await invoke(page, 'allow_restore_base', { dir }), { ok: true, value: null });
      // Not there yet: the folders are made below the allowed one.
      const target = join(dir, 'trip one', 'shot [7].bin');
      assert.deepEqual(await invoke(page, 'plugin:fs|mkdir', { path: join(dir, 'trip one'), options: { recursive: true } }), {
        ok: true,
        value: null,
      });
      assert.deepEqual(await writeFile(page, target, bytes), { ok: true, value: null });
      assert.deepEqual([...readFileSync(target)], bytes);
      // The brackets are no pattern: a folder that would match "Photos [2020]" as one is refused.
      for (const other of [join(base, 'Photos 2'), join(base, 'Photos [2020]x')]) {
        assert.deepEqual(await writeFile(page, join(other, 'f.bin'), bytes), refused(`forbidden path: ${join(other, 'f.bin')}`));
      }
    },
  },
  {
    name: 'links planted in the restore folder never lead a write or a read outside; a "\\" stays part of a name',
    async run(t) {
      const { page } = await startHandedOver(t, freshHome(t, 'fs-links'));
      const base = tempFolder(t, 'links');
      const dir = join(base, 'restore');
      const outside = join(base, 'outside');
      for (const folder of [dir, outside]) mkdirSync(folder);
      writeFileSync(join(outside, 'keep.txt'), 'outside');
      symlinkSync(outside, join(dir, 'out'));
      symlinkSync(join(outside, 'new.bin'), join(dir, 'dangling'));
      assert.deepEqual(await invoke(page, 'allow_restore_base', { dir }), { ok: true, value: null });
      const bytes = [1, 2, 3];
      assert.deepEqual(await writeFile(page, join(dir, 'out', 'x.bin'), bytes), refused(`forbidden path: ${join(dir, 'out', 'x.bin')}`));
      const read = await invoke(page, 'plugin:fs|read_text_file', { path: join(dir, 'out', 'keep.txt') });
      assert.deepEqual(read, { ok: false, error: `forbidden path: ${join(dir, 'out', 'keep.txt')}` });
      // A write onto the dangling link replaces the link inside the folder.
      assert.deepEqual(await writeFile(page, join(dir, 'dangling'), bytes), { ok: true, value: null });
      assert.ok(lstatSync(join(dir, 'dangling')).isFile());
      assert.deepEqual(readdirSync(outside), ['keep.txt']);
      const named = `${dir}/a\\b.bin`;
      assert.deepEqual(await writeFile(page, named, bytes), { ok: true, value: null });
      assert.deepEqual([...readFileSync(named)], bytes);
      assert.equal(existsSync(join(dir, 'a')), false);
    },
  },
  {
    name: 'allow_restore_base refuses an empty and a relative folder; shell open refuses file: and javascript: addresses',
    async run(t) {
      const { program, page } = await startHandedOver(t, freshHome(t, 'refusals'));
      for (const dir of ['', 'restore', './restore']) {
        const answer = await invoke(page, 'allow_restore_base', { dir });
        assert.equal(answer.ok, false, `"${dir}" is refused`);
        assert.ok(String(answer.error).startsWith('fs_scope allow failed: '), `"${dir}": ${answer.error}`);
      }
      // The working folder did not become reachable.
      assert.equal((await invoke(page, 'plugin:fs|stat', { path: join(process.cwd(), 'restore') })).ok, false);

      for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'JavaScript:alert(1)', ' file:///etc/passwd']) {
        const answer = await invoke(page, 'plugin:shell|open', { url });
        assert.equal(answer.ok, false, `${url} is refused`);
        assert.match(String(answer.error), /^refused to open /, url);
      }
      // Answered after the refusals: the shell is still serving the page.
      await shellCaughtUp(page);
      assert.equal(program.exitCode, undefined, 'the program runs on');
      assert.ok(mainShown(program));
    },
  },
  {
    name: 'calls holding a text cut inside a UTF-16 pair are answered with the reader detail, and nothing runs on that text',
    async run(t) {
      const { program, page } = await startHandedOver(t, freshHome(t, 'surrogates'));
      const before = program.debugLines().length;
      // Built in the page: the lone halves would not survive the trip from here.
      const answers = await page.evaluate(() => {
        const ipc = window.__webshell_ipc;
        const cut = ('Boot: ' + '\u{1F600}'.repeat(100)).slice(0, 161);
        const calls = [
          ['ql_debug_log', { line: cut }],
          ['allow_restore_base', { dir: '/tmp/\ud800' }],
          ['plugin:fs|stat', { path: '/tmp/\udc00' }],
          ['plugin:path|join', { paths: ['a', '\ude00\ud83d'] }],
          ['no_such_command', { line: '\ud800' }],
        ];
        return Promise.all(calls.map(([c, p]) => ipc.invoke(c, p).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }))));
      });
      const at = / surrogate in hex escape at line 1 column \d+$/;
      const expected = [
        ['invalid args `line` for command `ql_debug_log`: lone leading', at],
        ['invalid args `dir` for command `allow_restore_base`: lone leading', at],
        ['invalid args `path` for command `plugin:fs|stat`: lone trailing', at],
        ['invalid args `paths` for command `plugin:path|join`: lone trailing', at],
        ['Command no_such_command not found', /$/],
      ];
      assert.equal(answers.length, expected.length);
      answers.forEach((answer, i) => {
        assert.equal(answer.ok, false, JSON.stringify(answer));
        assert.ok(answer.e.startsWith(expected[i][0]), answer.e);
        assert.match(answer.e, expected[i][1]);
      });
      // The log printed nothing of the bad line; a good one still prints.
      assert.deepEqual(await invoke(page, 'ql_debug_log', { line: 'after the cut' }), { ok: true, value: null });
      await waitFor(() => program.debugLines().length > before, { timeout: 3000, what: 'the good line' });
      assert.deepEqual(program.debugLines().slice(before), ['[ql-debug] after the cut']);
    },
  },
];
