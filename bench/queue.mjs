// The Queue screen in the program: the renderer's CPU time per one-second reload of the All tab
// at its first page size (four requests of 250 rows), while the answers do not change, and while
// one row of each list changes at every reload. The answers to GET /queue come from a proxy in
// front of a stand-in that forwards everything else, so that they stay as given; the program
// finds that service running and starts no sidecar of its own. Done rows are shown.
// Prints one line per case, and the renderer's CPU per second on a screen that polls nothing.
import { addUser, makeHome, removeHome, sleep, startProgram } from '../tests/e2e/lib/program.mjs';
import { faultService, navigate, signIn } from '../tests/e2e/lib/flows.mjs';
import { devtools, rendererCpuMs } from './lib/renderer.mjs';

const ROWS = 250;
const SECONDS = Number(process.env.BENCH_QUEUE_SECONDS ?? 20);
const STATUSES = ['pending', 'uploading', 'done', 'error'];

let changing = false;
let reloads = 0;

function page(status, reload) {
  const rows = Array.from({ length: ROWS }, (_, i) => ({
    id: `${status}-${i}`,
    path: `D:/photos/${status}/IMG_${String(i).padStart(4, '0')}.jpg`,
    status,
    // One row of each list changes at every reload in the changing case.
    error: status === 'error' ? (changing && i === reload % ROWS ? `HTTP 503 at ${reload}` : 'HTTP 500') : null,
  }));
  return JSON.stringify({ rows });
}

function answer(req) {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (req.method !== 'GET' || url.pathname !== '/queue') return null;
  const status = url.searchParams.get('status');
  if (!STATUSES.includes(status)) return null;
  if (status === 'pending') reloads += 1;
  return { status: 200, body: page(status, reloads) };
}

async function cpuPerSecond(program, seconds) {
  const before = rendererCpuMs(program);
  const startReloads = reloads;
  const started = Date.now();
  await sleep(seconds * 1000);
  const cpu = rendererCpuMs(program) - before;
  return { cpu, reloads: reloads - startReloads, seconds: (Date.now() - started) / 1000 };
}

const cleanups = [];
const t = { defer: (fn) => cleanups.push(fn), track: (p) => p };
const home = makeHome('bench-queue');
let program;
try {
  const email = 'bench@quillorant.local';
  const password = 'bench-password-1';
  addUser(home, email, 'Bench', password);
  await faultService(t, { home, answer });
  program = await startProgram({ home });
  const main = await signIn(program, email, password);
  await devtools(main);
  await main.evaluate(() => localStorage.setItem('ql.queue.hideDone', 'false'));

  // The Account screen's focused field blinks its caret: Settings shows what an idle page costs.
  await navigate(program, 'settings');
  await sleep(2000);
  const idle = await cpuPerSecond(program, SECONDS / 2);
  console.log(`queue: renderer CPU on the Settings screen (no polls): ${(idle.cpu / idle.seconds).toFixed(1)} ms per second`);

  await navigate(program, 'queue');
  await main.waitForFunction((n) => document.querySelectorAll('table tbody tr code').length === n, { timeout: 30000 }, 4 * ROWS);
  for (const [name, change] of [['unchanged answers', false], ['one row of each list changing', true]]) {
    changing = change;
    await sleep(3000);
    const run = await cpuPerSecond(program, SECONDS);
    const perReload = run.cpu / Math.max(1, run.reloads);
    console.log(`queue 4 x ${ROWS} rows, ${name}: renderer CPU ${perReload.toFixed(1)} ms per reload ` +
      `(${run.reloads} reloads in ${run.seconds.toFixed(0)} s; ${(perReload - idle.cpu / idle.seconds).toFixed(1)} ms above the idle screen)` +
      (change ? '' : ' (goal <= 8 ms)'));
  }
} catch (error) {
  console.log(`queue: failed: ${error instanceof Error ? error.message : error}`);
} finally {
  if (program) await program.stop();
  for (const fn of cleanups.reverse()) await Promise.resolve(fn()).catch(() => undefined);
  removeHome(home);
}
process.exit(0);
