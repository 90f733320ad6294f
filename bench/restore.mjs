// Restore through the program against curl. Each set of files is backed up to a fresh stand-in,
// restored through the Restore screen into an empty folder (timed from "Yes, restore" to the end
// of the run), and then downloaded and written again by one curl process (one connection,
// keep-alive, no sync on either side). Prints both times, their ratio, and the time per file, so
// that the per-file cost of a small run and a large one compare; and, beside them, the web
// engine's own floor for the same files: the requests each file must make, from the same page.
// BENCH_RESTORE_SETS picks the sets by name (default: all of them).
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, statSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { addUser, makeHome, removeHome, waitFor } from '../tests/e2e/lib/program.mjs';
import {
  SERVICE, chooseRestoreFolder, navigate, press, service, signIn, startFast, tickFolder, waitForText,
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

async function curlSeconds(home, ids) {
  const curlTarget = join(home, 'curl');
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

const chosen = (process.env.BENCH_RESTORE_SETS ?? SETS.map((s) => s.name).join(',')).split(',');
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
process.exit(0);
