// Runs every road (roads/*.mjs, each exporting `tests`: [{name, run(t)}]) one test at a time.
// A failure keeps a screenshot and the program's output under tests/e2e/artifacts/.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, saveArtifact, sleep } from './lib/program.mjs';
import { screenshot } from './lib/x11.mjs';

const only = process.argv[2];
const roadsDir = new URL('./roads/', import.meta.url).pathname;
const files = readdirSync(roadsDir).filter((f) => f.endsWith('.mjs')).sort();

let passed = 0;
let failed = 0;
const failures = [];

for (const file of files) {
  const { tests } = await import(join(roadsDir, file));
  for (const test of tests) {
    const title = `${file.replace(/\.mjs$/, '')} › ${test.name}`;
    if (only && !title.includes(only)) continue;
    const programs = [];
    const cleanups = [];
    const t = {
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
    try {
      await Promise.race([
        test.run(t),
        new Promise((_, reject) => {
          timer = setTimeout(() => reject(new Error(`test took longer than ${limit} ms`)), limit);
        }),
      ]);
      passed++;
      console.log(`  ok   ${title} (${Date.now() - started} ms)`);
    } catch (error) {
      failed++;
      failures.push(title);
      console.log(`  FAIL ${title}\n       ${String(error?.stack ?? error).split('\n').join('\n       ')}`);
      const slug = title.replace(/[^a-z0-9]+/gi, '-').toLowerCase();
      screenshot(`failure-${slug}`);
      programs.forEach((p, i) => {
        saveArtifact(`failure-${slug}-${i}.stdout.txt`, p.stdout);
        saveArtifact(`failure-${slug}-${i}.stderr.txt`, p.stderr);
      });
    } finally {
      clearTimeout(timer);
      for (const program of programs) await program.stop().catch(() => undefined);
      for (const fn of cleanups.reverse()) await Promise.resolve(fn()).catch(() => undefined);
      await sleep(200);
    }
  }
}

if (failures.length) console.log(`\nFailed:\n${failures.map((f) => `  ${f}`).join('\n')}\nArtifacts: ${ARTIFACTS}`);
console.log(`e2e: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
