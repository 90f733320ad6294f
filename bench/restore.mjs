// Restore through the program against curl: 200 files of 1 MiB and 2 of 100 MiB are backed up to
// the stand-in, restored through the Restore screen into an empty folder, and then downloaded and
// written again by one curl process. Prints both times and their ratio (goal: under 2).
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, statSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { addUser, makeHome, removeHome, waitFor } from '../tests/e2e/lib/program.mjs';
import {
  SERVICE, navigate, pickFolder, planAndStart, press, service, signIn, startFast, tickFolder,
  waitForDone, waitForRunEnd,
} from '../tests/e2e/lib/flows.mjs';

const SMALL = Number(process.env.BENCH_RESTORE_SMALL ?? 200);
const LARGE = Number(process.env.BENCH_RESTORE_LARGE ?? 2);
const MiB = 1024 * 1024;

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

const home = makeHome('bench-restore');
const email = 'bench@quillorant.local';
const password = 'bench-password-1';
let program;
try {
  const source = join(home, 'Bench Photos');
  mkdirSync(join(source, 'small'), { recursive: true });
  mkdirSync(join(source, 'large'), { recursive: true });
  const block = fill(MiB, 7);
  for (let i = 0; i < SMALL; i++) {
    block.writeUInt32LE(i, 0); // every file differs
    writeFileSync(join(source, 'small', `photo-${String(i).padStart(3, '0')}.jpg`), block);
  }
  for (let i = 0; i < LARGE; i++) writeFileSync(join(source, 'large', `video-${i}.jpg`), fill(100 * MiB, 11 + i));
  const files = SMALL + LARGE;
  const bytes = SMALL * MiB + LARGE * 100 * MiB;

  addUser(home, email, 'Bench', password);
  program = await startFast(home);
  const page = await signIn(program, email, password);
  const added = await service('/dirs', { method: 'POST', body: { path: source, recursive: true } });
  if (added.status >= 300) throw new Error(`adding the watched folder failed: ${added.text}`);
  await waitForDone(files, { timeout: 300000 });

  await navigate(program, 'restore');
  await tickFolder(page, 'sources');
  const target = join(home, 'restored');
  mkdirSync(target);
  await press(page, 'Restore to…');
  await pickFolder(program, target);
  const started = Date.now();
  await planAndStart(page);
  await waitForRunEnd(page, 'done', { timeout: 600000 });
  const programMs = Date.now() - started;
  if (countBytes(target) !== bytes) throw new Error('the restored folder does not hold every byte');

  // The same downloads with curl: one process, one connection, each file written to disk.
  const me = (await service('/v2/user/me')).json;
  const plan = await service('/restore/plan', {
    method: 'POST',
    body: { user_id: `user_${me?.user_id}`, items: [`/user_${me?.user_id}/sources/`], mode: 'auto' },
  });
  const ids = (plan.json?.files ?? []).map((f) => (typeof f === 'string' ? f : f.id ?? f.path ?? f.key)).filter(Boolean);
  const curlTarget = join(home, 'curl');
  mkdirSync(curlTarget);
  const config = ids.map((id, i) => `url = "${SERVICE}/restore/download?path=${encodeURIComponent(id)}"\noutput = "${join(curlTarget, `f${i}`)}"`).join('\n');
  writeFileSync(join(home, 'curl.cfg'), config);
  let curlMs = NaN;
  if (ids.length !== files) console.error(`the plan names ${ids.length} files: ${plan.text.slice(0, 300)}`);
  else {
    const t0 = Date.now();
    execFileSync('curl', ['-sSf', '--config', join(home, 'curl.cfg')]);
    curlMs = Date.now() - t0;
  }
  const mb = bytes / MiB;
  console.log(`restore ${files} files (${mb} MiB): program ${(programMs / 1000).toFixed(2)} s ` +
    `(${(mb / (programMs / 1000)).toFixed(0)} MiB/s), curl+write ${(curlMs / 1000).toFixed(2)} s, ` +
    `ratio ${(programMs / curlMs).toFixed(2)} (goal < 2)`);
} finally {
  if (program) await program.stop();
  removeHome(home);
}
process.exit(0);
