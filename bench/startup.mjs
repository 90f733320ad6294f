// Start-up figures: process start to the splash page's load event, to the interface page's load
// event, and to `main` shown — cold (the sidecar is started) and with the service already running.
// Run under a display: bench/run does that. Prints one line per figure.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import {
  startProgram, makeHome, removeHome, waitFor, sleep, BACKEND,
} from '../tests/e2e/lib/program.mjs';
import { visibleWindows } from '../tests/e2e/lib/x11.mjs';

const RUNS = Number(process.env.BENCH_STARTUP_RUNS ?? 3);

async function loadEventAt(program, file) {
  const page = await program.page(file, { timeout: 20000 });
  // Navigation timing is in epoch milliseconds, on the same clock as ours.
  return page.evaluate(() => performance.timing.loadEventEnd).catch(() => NaN);
}

const answers = async () => {
  try {
    return (await fetch('http://127.0.0.1:8001/health', { signal: AbortSignal.timeout(500) })).ok;
  } catch {
    return false;
  }
};

async function once(serviceRunning) {
  const home = makeHome('bench');
  let service;
  try {
    // A service of the run before that is still ending would answer the health wait and then go,
    // and the program would wait out its whole service wait: each run starts with the port free.
    await waitFor(async () => !(await answers()), { timeout: 15000, interval: 50, what: 'the service of the run before to end' });
    if (serviceRunning) {
      service = spawn(BACKEND, [], { env: { ...process.env, QUILLORANT_DATA_DIR: join(home, 'backend') }, stdio: 'ignore' });
      await waitFor(answers, { what: 'the service' });
    }
    const started = Date.now();
    const program = await startProgram({ home });
    // Watched from the start: on a quick hand-over the splash is gone before it can be reached,
    // and waiting for it first put the whole 20 s wait for it into main's time. Its load then
    // counts as not measured.
    const shownAt = waitFor(() => {
      const main = visibleWindows(program.child.pid).find((w) => w.name === 'Quillorant' && w.width >= 1200);
      return main ? Date.now() : null;
    }, { timeout: 30000, interval: 20, what: 'main shown' });
    // Its load time is its own record, still there to read if it is reached soon after main
    // shows. A splash that closes while its record is read can leave the read waiting for good,
    // so the whole read, not only the reach, ends at that deadline.
    const gone = shownAt.then(() => sleep(3000)).then(() => NaN);
    const read = program.page('splash.html', { timeout: 20000 })
      .then((page) => page.evaluate(() => performance.timing.loadEventEnd || Date.now()));
    read.catch(() => undefined);
    const splashLoad = await Promise.race([read, gone]).catch(() => NaN);
    const shown = await shownAt;
    const mainLoad = await loadEventAt(program, 'index.html');
    await program.stop();
    return { splash: splashLoad - started, main: mainLoad - started, shown: shown - started };
  } finally {
    if (service) service.kill('SIGKILL');
    await sleep(300);
    removeHome(home);
  }
}

const median = (xs) => {
  const v = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : NaN;
};

for (const serviceRunning of [false, true]) {
  const runs = [];
  for (let i = 0; i < RUNS; i++) runs.push(await once(serviceRunning));
  const label = serviceRunning ? 'service running' : 'cold (sidecar started)';
  const fmt = (ms) => (Number.isFinite(ms) ? `${(ms / 1000).toFixed(2)} s` : 'n/a');
  console.log(`startup ${label}: splash load ${fmt(median(runs.map((r) => r.splash)))}, ` +
    `interface load ${fmt(median(runs.map((r) => r.main)))}, main shown ${fmt(median(runs.map((r) => r.shown)))}` +
    (serviceRunning ? `  (goal: main shown < 3 s, ratio ${(median(runs.map((r) => r.shown)) / 3000).toFixed(2)})` : ''));
}
process.exit(0);
