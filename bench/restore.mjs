// Restore through the program against curl. Each set of files is backed up to a fresh stand-in,
// restored through the Restore screen into an empty folder (timed from "Yes, restore" to the end
// of the run), and then downloaded and written again by one curl process (one connection,
// keep-alive, no sync on either side). Prints both times, their ratio, and the time per file, so
// that the per-file cost of a small run and a large one compare; and, beside them, the web
// engine's own floor for the same files: the requests each file must make, from the same page.
//
// Then the ways the shell stages a body beside its target, each restored from files laid straight
// into a stand-in's storage: a file without a name (the default) against a named one (forced with
// QL_NAMED_STAGING=1) on the same plain disk, in turns within one run; and a FUSE mount (bindfs
// over a plain folder) that holds no file without a name, with the memory of the program's whole
// tree (PSS) at rest and at its peak. The FUSE sets need root and a mount namespace of their own
// (bench/run gives one). "bindfs-big" (a 1 GiB and a 3 GiB file) runs only when named.
// BENCH_RESTORE_SETS picks the sets by name (default: all but "bindfs-big").
import { execFileSync, spawnSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, writeFileSync, writeSync, statSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { addUser, makeHome, removeHome, startProgram, waitFor } from '../tests/e2e/lib/program.mjs';
import {
  SERVICE, chooseRestoreFolder, navigate, press, service, signIn, startBackend, startFast, tickFolder, waitForText,
} from '../tests/e2e/lib/flows.mjs';

const KiB = 1024;
const MiB = 1024 * KiB;
const SETS = [
  { name: 'mix', goal: 5, groups: [{ folder: 'small', count: 200, size: MiB }, { folder: 'large', count: 2, size: 100 * MiB }] },
  { name: 'small-250', groups: [{ folder: 'small', count: 250, size: 4 * KiB }] },
  { name: 'small-2000', goal: 15, groups: [{ folder: 'small', count: 2000, size: 4 * KiB }] },
];

function fill(size, seed) {
  const buffer = Buffer.allocUnsafe(size);
  let x = seed * 2654435761 >>> 0;
  for (let i = 0; i < size; i += 4) {
    x = (x * 1664525 + 1013904223) >>> 0;
    buffer.writeUInt32LE(x, Math.min(i, size - 4));
  }
  return buffer;
}

function countBytes(dir) {
  let total = 0;
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    total += entry.isDirectory() ? countBytes(path) : statSync(path).size;
  }
  return total;
}

// Puppeteer turns on the DevTools network domain for the pages it drives, and the engine then
// copies every WebSocket frame and response out to the debugger: a 100 MiB body took four times
// as long. A user's program runs without it, so the benchmark does too.
async function withoutNetworkTracing(page) {
  const session = typeof page._client === 'function' ? page._client() : page._client;
  await session.send('Network.disable');
}

// The queue answers at most 1000 rows a page: the count-th done row is looked up by its offset.
function waitForDone(count, { timeout }) {
  const atLeast = async () => {
    const reply = await service(`/queue?status=done&limit=1&offset=${count - 1}&order=oldest`);
    return (reply.json?.rows ?? []).length === 1;
  };
  return waitFor(atLeast, { timeout, interval: 250, what: `${count} files done` });
}

// Plans the selection and opens the confirm box. The plan is left out of the program's time, as
// it is left out of curl's.
async function planAndConfirm(page) {
  await press(page, 'Plan');
  await waitForText(page, 'Files in plan:');
  await page.waitForFunction(() => !document.body.innerText.includes('Planning…'), { polling: 100 });
  await press(page, 'Start Restore');
  await waitForText(page, 'Confirm restore of ');
}

// Seconds from "Yes, restore" to the card's "State: done", seen by an observer in the page: a
// poll of the page's whole text every 100 ms, as the tests wait, cost the run time of its own.
async function timedRun(page) {
  const ended = () => [...document.querySelectorAll('span')].some((s) => s.textContent === 'State: done');
  const started = process.hrtime.bigint();
  await press(page, 'Yes, restore');
  await page.waitForFunction(ended, { polling: 'mutation', timeout: 1800000 });
  return Number(process.hrtime.bigint() - started) / 1e9;
}

// The ids of every file backed up, as the plan names them.
async function plannedIds(files) {
  const me = (await service('/v2/user/me')).json;
  const plan = await service('/restore/plan', {
    method: 'POST',
    body: { user_id: `user_${me?.user_id}`, items: [`/user_${me?.user_id}/sources/`], mode: 'auto' },
  });
  const ids = (plan.json?.files ?? []).map((f) => (typeof f === 'string' ? f : f.id ?? f.path ?? f.key)).filter(Boolean);
  if (ids.length !== files) throw new Error(`the plan names ${ids.length} files: ${plan.text.slice(0, 300)}`);
  return ids;
}

// What the web engine itself needs for the requests each file must make, from the program's own
// page, one file after another: the download with its body read and dropped, and, in the second
// figure, the done report of a job begun for it. Nothing is written: this is the floor under the
// program's time that no byte path or screen can go below.
async function engineFloorSeconds(page, ids) {
  return page.evaluate(async (service, ids) => {
    const json = { 'Content-Type': 'application/json' };
    const download = async (id) => {
      const reader = (await fetch(`${service}/restore/download?path=${encodeURIComponent(id)}`)).body.getReader();
      while (!(await reader.read()).done) { /* dropped */ }
    };
    let t0 = performance.now();
    for (const id of ids) await download(id);
    const downloads = (performance.now() - t0) / 1000;
    const begun = await (await fetch(`${service}/restore/begin`, {
      method: 'POST', headers: json,
      body: JSON.stringify({ restore_base: '/nowhere', items: ids.map((id) => ({ id, path: id, size: null })),
        bytes_planned: null, started_at: new Date().toISOString() }),
    })).json();
    if (typeof begun.job_id !== 'string') throw new Error(`no job for the floor: ${JSON.stringify(begun)}`);
    t0 = performance.now();
    for (const id of ids) {
      await download(id);
      const done = await fetch(`${service}/restore/item/done`, {
        method: 'POST', headers: json, body: JSON.stringify({ job_id: begun.job_id, item_id: id, bytes: 0 }),
      });
      if (!done.ok) throw new Error(`the floor's done report failed: ${done.status}`);
      await done.json();
    }
    return { downloads, reported: (performance.now() - t0) / 1000 };
  }, SERVICE, ids);
}

async function curlSeconds(home, ids, beside = home) {
  const curlTarget = join(beside, 'curl');
  mkdirSync(curlTarget);
  const config = ids.map((id, i) => `url = "${SERVICE}/restore/download?path=${encodeURIComponent(id)}"\noutput = "${join(curlTarget, `f${i}`)}"`).join('\n');
  writeFileSync(join(home, 'curl.cfg'), config);
  const t0 = process.hrtime.bigint();
  execFileSync('curl', ['-sSf', '--config', join(home, 'curl.cfg')]);
  return Number(process.hrtime.bigint() - t0) / 1e9;
}

async function runSet(set) {
  const home = makeHome(`bench-restore-${set.name}`);
  const email = 'bench@quillorant.local';
  const password = 'bench-password-1';
  let program;
  try {
    const source = join(home, 'Bench Photos');
    let files = 0;
    let bytes = 0;
    for (const group of set.groups) {
      mkdirSync(join(source, group.folder), { recursive: true });
      const block = fill(group.size, 7 + group.size % 97);
      for (let i = 0; i < group.count; i++) {
        block.writeUInt32LE(i, 0); // every file differs
        writeFileSync(join(source, group.folder, `photo-${String(i).padStart(4, '0')}.jpg`), block);
      }
      files += group.count;
      bytes += group.count * group.size;
    }

    addUser(home, email, 'Bench', password);
    program = await startFast(home);
    const page = await signIn(program, email, password);
    await withoutNetworkTracing(page);
    const added = await service('/dirs', { method: 'POST', body: { path: source, recursive: true } });
    if (added.status >= 300) throw new Error(`adding the watched folder failed: ${added.text}`);
    await waitForDone(files, { timeout: 600000 });

    await navigate(program, 'restore');
    await tickFolder(page, 'sources');
    const target = join(home, 'restored');
    mkdirSync(target);
    await chooseRestoreFolder(program, page, target);
    await planAndConfirm(page);
    const programS = await timedRun(page);
    if (countBytes(target) !== bytes) throw new Error('the restored folder does not hold every byte');
    const ids = await plannedIds(files);
    const floor = await engineFloorSeconds(page, ids);
    const curlS = await curlSeconds(home, ids);
    const mb = bytes / MiB;
    const goal = set.goal ? ` (goal < ${set.goal})` : '';
    console.log(`restore ${set.name}: ${files} files (${mb.toFixed(mb < 10 ? 1 : 0)} MiB): program ${programS.toFixed(2)} s ` +
      `(${(mb / programS).toFixed(0)} MiB/s, ${(programS * 1000 / files).toFixed(1)} ms per file), ` +
      `curl+write ${curlS.toFixed(2)} s, ratio ${(programS / curlS).toFixed(2)}${goal}`);
    console.log(`restore ${set.name}: the engine's floor, from the same page: downloads alone ` +
      `${floor.downloads.toFixed(2)} s (ratio ${(floor.downloads / curlS).toFixed(2)}), with each done report ` +
      `${floor.reported.toFixed(2)} s (ratio ${(floor.reported / curlS).toFixed(2)}); the program spends ` +
      `${((programS - floor.reported) * 1000 / files).toFixed(1)} ms per file above it`);
    return programS / files;
  } finally {
    if (program) await program.stop();
    removeHome(home);
  }
}

// ---------------------------------------------------------------- staging beside the target

const GiB = 1024 * MiB;
const STAGED = [
  { name: 'staging', turns: 2, files: [{ folder: 'large', count: 2, size: 100 * MiB }, { folder: 'small', count: 100, size: MiB }, { folder: 'tiny', count: 500, size: 4 * KiB }] },
  { name: 'bindfs', mount: 'bindfs', files: [{ folder: 'large', count: 2, size: 100 * MiB }, { folder: 'small', count: 100, size: MiB }] },
  { name: 'bindfs-big', mount: 'bindfs', only: true, files: [{ folder: 'big', count: 1, size: GiB }, { folder: 'big', count: 1, size: 3 * GiB }] },
];

// Files of the set written into `root` in pieces, each file and piece of its own bytes.
function layFiles(root, groups) {
  const piece = 16 * MiB;
  const laid = [];
  let n = 0;
  for (const group of groups) {
    mkdirSync(join(root, group.folder), { recursive: true });
    for (let i = 0; i < group.count; i++) {
      n += 1;
      const rel = join(group.folder, `file-${String(n).padStart(4, '0')}.bin`);
      const fd = openSync(join(root, rel), 'w');
      const block = fill(Math.min(piece, group.size), n);
      for (let at = 0, k = 0; at < group.size; at += piece, k++) {
        block.writeUInt32LE(k, 0);
        block.writeUInt32LE(n, 4);
        writeSync(fd, block, 0, Math.min(piece, group.size - at));
      }
      closeSync(fd);
      laid.push({ rel, size: group.size });
    }
  }
  return laid;
}

// The processes below `pid`, and it.
function tree(pid) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const text = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(text.slice(text.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const found = [pid];
  for (let i = 0; i < found.length; i++) {
    for (const [child, parent] of parents) if (parent === found[i]) found.push(child);
  }
  return found;
}

// The proportional set size of the program's whole tree, in MiB, and of each of its processes.
function treePss(pid) {
  let total = 0;
  const each = [];
  for (const p of tree(pid)) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const m = rollup.match(/^Pss:\s+(\d+) kB/m);
      const name = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      if (m) {
        total += Number(m[1]) / 1024;
        each.push({ name, mib: Number(m[1]) / 1024 });
      }
    } catch {
      // gone meanwhile
    }
  }
  return { total, each };
}

// Samples the tree's PSS every 200 ms until stopped; gives the highest sample.
function watchPss(pid) {
  let peak = treePss(pid);
  const sample = () => {
    const now = treePss(pid);
    if (now.total > peak.total) peak = now;
  };
  const timer = setInterval(sample, 200);
  return () => {
    clearInterval(timer);
    sample();
    return peak;
  };
}

const byProcess = (pss) => pss.each.map((p) => `${p.name} ${p.mib.toFixed(0)}`).join(', ');

// Why this run cannot mount a FUSE disk, or ''.
function noFuseHere() {
  if (process.getuid?.() !== 0) return 'it needs root';
  if (process.env.QL_BENCH_OWN_MOUNTS !== '1') return 'it needs a mount namespace of its own (bench/run gives one)';
  if (!existsSync('/dev/fuse')) return 'there is no /dev/fuse';
  if (spawnSync('bindfs', ['--version']).status !== 0) return 'bindfs is not installed';
  return '';
}

// One restore of `set`'s files, laid into a fresh stand-in's storage, into a plain folder or a
// bindfs mount of one, by a program started with `env`. Every file is compared byte for byte.
async function stagedRun(set, env) {
  const home = makeHome(`bench-staging-${set.name}`);
  const email = 'bench@quillorant.local';
  const password = 'bench-password-1';
  let program;
  let standIn;
  let mounted = '';
  try {
    addUser(home, email, 'Bench', password);
    standIn = startBackend(home);
    await standIn.ready;
    program = await startProgram({ home, env });
    const page = await signIn(program, email, password);
    await withoutNetworkTracing(page);
    const me = (await service('/v2/user/me')).json;
    const storage = join(home, 'backend', 'storage', `user_${me?.user_id}`, 'sources', 'bench');
    const files = layFiles(storage, set.files);
    let target = join(home, 'restored');
    mkdirSync(target);
    if (set.mount === 'bindfs') {
      const plain = target;
      target = join(home, 'mounted');
      mkdirSync(target);
      execFileSync('bindfs', [plain, target]);
      mounted = target;
    }
    await navigate(program, 'restore');
    await tickFolder(page, 'sources');
    await chooseRestoreFolder(program, page, target);
    await planAndConfirm(page);
    // At rest: the program on the confirm box, a few seconds after the screen was drawn.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const resting = treePss(program.child.pid);
    const peak = watchPss(program.child.pid);
    const seconds = await timedRun(page);
    const highest = peak();
    for (const { rel } of files) {
      if (spawnSync('cmp', ['-s', join(storage, rel), join(target, 'bench', rel)]).status !== 0) {
        throw new Error(`${rel} did not come back byte for byte`);
      }
    }
    const leftovers = readdirSync(target).filter((name) => name !== 'bench');
    if (leftovers.length) throw new Error(`left in the restore folder: ${leftovers.join(', ')}`);
    const bytes = files.reduce((sum, f) => sum + f.size, 0);
    const curlS = set.mount ? await curlSeconds(home, files.map((f) => `user_${me?.user_id}/sources/bench/${f.rel}`), target) : 0;
    return { seconds, bytes, files: files.length, resting, highest, curlS };
  } finally {
    if (program) await program.stop();
    if (standIn) standIn.child.kill('SIGKILL');
    if (mounted) spawnSync('umount', ['-l', mounted]);
    removeHome(home);
  }
}

const mib = (n) => `${n.toFixed(0)} MiB`;

async function runStaged(set) {
  if (set.mount) {
    const cannot = noFuseHere();
    if (cannot) {
      console.log(`restore ${set.name}: skipped: ${cannot}`);
      return;
    }
    const r = await stagedRun(set, {});
    const size = r.bytes / MiB;
    console.log(`restore ${set.name}: ${r.files} files (${size.toFixed(0)} MiB) onto bindfs: program ${r.seconds.toFixed(2)} s ` +
      `(${(size / r.seconds).toFixed(0)} MiB/s), curl+write onto the same mount ${r.curlS.toFixed(2)} s, ratio ` +
      `${(r.seconds / r.curlS).toFixed(2)}; memory of the program's tree (PSS) ${mib(r.resting.total)} at rest, ` +
      `${mib(r.highest.total)} at its peak (+${mib(r.highest.total - r.resting.total)}; goal < +64 MiB); every file byte for byte`);
    console.log(`restore ${set.name}: PSS in MiB at rest: ${byProcess(r.resting)}; at the peak: ${byProcess(r.highest)}`);
    return;
  }
  // Turns in the order anonymous, named, named, anonymous, …: a machine that slows or speeds up
  // over the run weighs on both forms alike.
  const sums = { anonymous: 0, named: 0 };
  let r;
  for (let turn = 0; turn < set.turns * 2; turn++) {
    const form = (turn % 4 === 0 || turn % 4 === 3) ? 'anonymous' : 'named';
    r = await stagedRun(set, form === 'named' ? { QL_NAMED_STAGING: '1' } : {});
    sums[form] += r.seconds;
  }
  console.log(`restore ${set.name}: ${r.files} files (${(r.bytes / MiB).toFixed(0)} MiB) into a plain folder, ${set.turns} turns each: ` +
    `named staging ${sums.named.toFixed(2)} s against a file without a name ${sums.anonymous.toFixed(2)} s, ` +
    `ratio ${(sums.named / sums.anonymous).toFixed(2)} (goal <= 1.1)`);
}

const chosen = (process.env.BENCH_RESTORE_SETS ?? [...SETS, ...STAGED].filter((s) => !s.only).map((s) => s.name).join(',')).split(',');
const perFile = {};
for (const set of SETS.filter((s) => chosen.includes(s.name))) {
  try {
    perFile[set.name] = await runSet(set);
  } catch (error) {
    console.log(`restore ${set.name}: failed: ${error instanceof Error ? error.message : error}`);
  }
}
if (perFile['small-250'] && perFile['small-2000']) {
  console.log(`restore per file at 2000 against 250 files: ${(perFile['small-2000'] * 1000).toFixed(1)} ms / ` +
    `${(perFile['small-250'] * 1000).toFixed(1)} ms, ratio ${(perFile['small-2000'] / perFile['small-250']).toFixed(2)} (goal <= 1.3)`);
}
for (const set of STAGED.filter((s) => chosen.includes(s.name))) {
  try {
    await runStaged(set);
  } catch (error) {
    console.log(`restore ${set.name}: failed: ${error instanceof Error ? error.message : error}`);
  }
}
process.exit(0);
