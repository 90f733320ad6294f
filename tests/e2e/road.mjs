// Runs one test of a road file (`tests`: [{name, run(t), timeout?}]) on the display it is given.
// Prints one line, "ok" or "FAIL" with the error; a failure keeps a screenshot and the programs'
// output in a folder of its own under tests/e2e/artifacts/.
import { join } from 'node:path';
import { saveArtifact } from './lib/program.mjs';
import { screenshot } from './lib/x11.mjs';

const [file, name] = process.argv.slice(2);
const { tests } = await import(join(new URL('./roads/', import.meta.url).pathname, file));
const test = tests.find((candidate) => candidate.name === name);
if (!test) {
  console.log(`  FAIL ${file} › ${name}\n       no such test`);
  process.exit(1);
}

const TAIL_LINES = 25;
const title = `${file.replace(/\.mjs$/, '')} › ${name}`;
const programs = [];
const cleanups = [];
let skipped = '';
const t = {
  // A test that cannot run here says why and ends; its line says so beside "ok".
  skip(reason) {
    skipped = reason;
  },
  // Programs registered here are stopped after the test and their output kept on failure.
  track(program) {
    programs.push(program);
    return program;
  },
  defer(fn) {
    cleanups.push(fn);
  },
};

const started = Date.now();
const limit = test.timeout ?? 120000;
let timer;
let failed = false;
try {
  await Promise.race([
    test.run(t),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`test took longer than ${limit} ms`)), limit);
    }),
  ]);
  console.log(`  ok   ${title} (${Date.now() - started} ms${skipped ? `; skipped: ${skipped}` : ''})`);
} catch (error) {
  failed = true;
  console.log(`  FAIL ${title} (${Date.now() - started} ms)\n       ${String(error?.stack ?? error).split('\n').join('\n       ')}`);
  const folder = title.replace(/[^a-z0-9]+/gi, '-').toLowerCase();
  screenshot(join(folder, 'screen'));
  programs.forEach((p, i) => {
    saveArtifact(join(folder, `program-${i}.stdout.txt`), p.stdout);
    saveArtifact(join(folder, `program-${i}.stderr.txt`), p.stderr);
    // A run on a clean machine keeps no artifacts: the end of the output goes into its log.
    const tail = p.lastLines(TAIL_LINES);
    if (tail.length) console.log(`       program ${i}, its last lines (seconds after its start):\n         ${tail.join('\n         ')}`);
  });
} finally {
  clearTimeout(timer);
  for (const program of programs) await program.stop().catch(() => undefined);
  for (const fn of cleanups.reverse()) await Promise.resolve(fn()).catch(() => undefined);
}
process.exit(failed ? 1 : 0);
