// Runs every road (roads/*.mjs, each exporting `tests`: [{name, run(t), timeout?}]), each test
// through `road` in a world of its own, several side by side. Each test's lines are printed
// whole when it ends; the last line is "e2e: N passed, N failed".
import { execFileSync, spawn } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';
import { ARTIFACTS } from './lib/program.mjs';

const only = process.argv[2];
const here = new URL('.', import.meta.url).pathname;
const roadsDir = join(here, 'roads');

// Side by side only where each test gets a loopback of its own: they all meet on 127.0.0.1:8001.
function ownLoopback() {
  if (process.getuid?.() !== 0) return false;
  try {
    execFileSync('unshare', ['-n', '-p', '--fork', '--mount-proc', 'true'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// Each test runs a web engine, a stand-in and a display: about one core while it starts.
const MAX_JOBS = 8;
const jobs = ownLoopback()
  ? Math.max(1, Number(process.env.QL_E2E_JOBS) || Math.min(availableParallelism(), MAX_JOBS))
  : 1;

const selected = [];
for (const file of readdirSync(roadsDir).filter((f) => f.endsWith('.mjs')).sort()) {
  const { tests } = await import(join(roadsDir, file));
  for (const test of tests) {
    const title = `${file.replace(/\.mjs$/, '')} › ${test.name}`;
    if (!only || title.includes(only)) selected.push({ file, name: test.name, title, limit: test.timeout ?? 120000 });
  }
}
// The tests given the most time first, so that the long ones do not start last.
const queue = [...selected].sort((a, b) => b.limit - a.limit);

let passed = 0;
const failures = [];

function runOne(entry) {
  return new Promise((resolveRun) => {
    // A group of its own, so that the guard below ends all of it, namespaces or not.
    const child = spawn(join(here, 'road'), [entry.file, entry.name], { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    // The test keeps its own time; this only ends a world that hangs past it.
    const guard = setTimeout(() => process.kill(-child.pid, 'SIGKILL'), entry.limit + 30000);
    child.on('close', (code) => {
      clearTimeout(guard);
      const reported = /^ {2}(ok|FAIL) /m.test(out);
      process.stdout.write(reported ? out : `  FAIL ${entry.title}\n       the road ended with ${code} and said:\n${out}`);
      if (!out.endsWith('\n')) process.stdout.write('\n');
      if (code === 0 && reported) passed += 1;
      else failures.push(entry.title);
      resolveRun();
    });
  });
}

const started = Date.now();
await Promise.all(
  Array.from({ length: Math.min(jobs, queue.length) }, async () => {
    while (queue.length) await runOne(queue.shift());
  }),
);

console.log(`\n${selected.length} tests, ${jobs} side by side, in ${((Date.now() - started) / 1000).toFixed(1)} s`);
if (failures.length) console.log(`Failed:\n${failures.map((f) => `  ${f}`).join('\n')}\nArtifacts: ${ARTIFACTS}`);
console.log(`e2e: ${passed} passed, ${failures.length} failed`);
process.exit(failures.length ? 1 : 0);
