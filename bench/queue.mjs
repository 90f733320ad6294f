// The Queue screen in the program: the renderer's CPU time per one-second reload of the All tab
// at its first page size (four requests of 250 rows), while the answers do not change, and while
// one row of each list changes at every reload; beside it, the floor: the same four requests
// made once a second by the page alone, from a screen that polls nothing. The answers to
// GET /queue come from a proxy in front of a stand-in that forwards everything else, so that
// they stay as given; the program finds that service running and starts no sidecar of its own.
// Done rows are shown. DevTools is detached while the CPU is counted: attached, it costs the
// renderer a third more per request.
import { addUser, makeHome, removeHome, sleep, startProgram } from '../tests/e2e/lib/program.mjs';
import { faultService, navigate, signIn } from '../tests/e2e/lib/flows.mjs';
import { devtools, rendererCpuMs } from './lib/renderer.mjs';

const ROWS = 250;
const SECONDS = Number(process.env.BENCH_QUEUE_SECONDS ?? 30);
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

// The renderer's CPU per reload over `SECONDS`, with nothing attached to the page.
async function cpuPerReload(program) {
  program.detach();
  await sleep(2000);
  const before = rendererCpuMs(program);
  const startReloads = reloads;
  await sleep(SECONDS * 1000);
  const after = rendererCpuMs(program);
  const count = Math.max(1, reloads - startReloads);
  return { all: (after.all - before.all) / count, main: (after.main - before.main) / count, count };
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
  let main = await signIn(program, email, password);
  await devtools(main);
  await main.evaluate(() => localStorage.setItem('ql.queue.hideDone', 'false'));

  // The floor, on About with nothing focused (a focused field's caret costs a few ms a second).
  await navigate(program, 'about');
  await main.evaluate((rows) => {
    document.activeElement?.blur();
    window.__bench_reload = setInterval(() => {
      for (const status of ['pending', 'uploading', 'done', 'error']) {
        fetch(`http://127.0.0.1:8001/queue?status=${status}&limit=${rows}&offset=0&order=oldest`, { cache: 'no-store' }).then((r) => r.json());
      }
    }, 1000);
  }, ROWS);
  const floor = await cpuPerReload(program);
  main = await program.page('index.html');
  await devtools(main);
  await main.evaluate(() => clearInterval(window.__bench_reload));
  console.log(`queue: the four requests of a reload alone, made by the page: renderer CPU ${floor.all.toFixed(1)} ms per reload, ` +
    `${floor.main.toFixed(1)} ms of it on the main thread (${floor.count} in ${SECONDS} s)`);

  await navigate(program, 'queue');
  await main.waitForFunction((n) => document.querySelectorAll('table tbody tr code').length === n, { timeout: 30000 }, 4 * ROWS);
  for (const [name, change] of [['unchanged answers', false], ['one row of each list changing', true]]) {
    changing = change;
    await sleep(2000);
    const run = await cpuPerReload(program);
    console.log(`queue 4 x ${ROWS} rows, ${name}: renderer CPU ${run.all.toFixed(1)} ms per reload, ${run.main.toFixed(1)} ms on the ` +
      `main thread (${run.count} in ${SECONDS} s); above the requests alone ${(run.all - floor.all).toFixed(1)} ms, ` +
      `${(run.main - floor.main).toFixed(1)} ms on the main thread` + (change ? '' : ' (goal <= 8 ms)'));
  }
} catch (error) {
  console.log(`queue: failed: ${error instanceof Error ? error.message : error}`);
} finally {
  if (program) await program.stop();
  for (const fn of cleanups.reverse()) await Promise.resolve(fn()).catch(() => undefined);
  removeHome(home);
}
process.exit(0);
