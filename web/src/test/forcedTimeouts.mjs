// Shows that one test running out of time fails that test alone. Runs Vitest with QL_FORCE_TIMEOUT=1
// (see forcedTimeout.ts: in each file the first test that awaits a step is held past its limit)
// and checks every file: its forced test failed by its time-out, every other test passed, and
// nothing failed outside a test. Prints one line per file and "forced-timeouts: N passed, N failed",
// a file being one check. Arguments go to Vitest (file filters, --testTimeout=…); without a file
// filter it runs the files that draw screens (*.test.tsx), where the steps to hold are.
//   node src/test/forcedTimeouts.mjs [vitest arguments]
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = fileURLToPath(new URL('../..', import.meta.url));
const scratch = mkdtempSync(join(tmpdir(), 'forced-timeouts-'));
const reportFile = join(scratch, 'report.json');

const given = process.argv.slice(2);
const files = given.some((arg) => !arg.startsWith('-')) ? [] : ['.test.tsx'];
const run = spawnSync(
  'npx',
  ['vitest', 'run', '--reporter=json', `--outputFile=${reportFile}`, ...given, ...files],
  { cwd: web, env: { ...process.env, QL_FORCE_TIMEOUT: '1' }, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 },
);
const output = `${run.stdout}\n${run.stderr}`;
let report;
try {
  report = JSON.parse(readFileSync(reportFile, 'utf8'));
} catch {
  console.log(output);
  console.log('forced-timeouts: 0 passed, 1 failed (Vitest wrote no report)');
  process.exit(1);
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

let passed = 0;
let failed = 0;
// Vitest's JSON report keeps a time-out's stack, whose first line its runner names STACK_TRACE_ERROR.
const timedOut = (test) => test.failureMessages.some((m) => /Test timed out in \d+ms|^Error: STACK_TRACE_ERROR\n/.test(m));
for (const file of report.testResults) {
  const name = relative(web, file.name);
  const tests = file.assertionResults;
  const forced = tests.filter((t) => t.meta?.forcedTimeout);
  const others = tests.filter((t) => !t.meta?.forcedTimeout && t.status === 'failed');
  const problems = [];
  if (forced.length > 1) problems.push(`${forced.length} tests forced`);
  for (const test of forced) if (test.status !== 'failed' || !timedOut(test)) problems.push(`the forced test did not time out (${test.status})`);
  for (const test of others) problems.push(`also failed: "${test.title}": ${test.failureMessages[0]?.split('\n')[0] ?? ''}`);
  if (file.status === 'failed' && tests.every((t) => t.status !== 'failed')) problems.push(`the file failed: ${file.message}`);
  const what = forced.length === 1 ? `"${forced[0].title}" forced` : 'no step to hold';
  if (problems.length === 0) {
    passed += 1;
    console.log(`ok    ${name}: ${what}; ${tests.length - forced.length} others passed`);
  } else {
    failed += 1;
    console.log(`FAIL  ${name}: ${what}`);
    for (const problem of problems) console.log(`        ${problem}`);
  }
}
// An error outside every test (an unhandled rejection, say) belongs to no file: it fails the check.
const unhandled = output.match(/Vitest caught (\d+) unhandled errors?/);
if (unhandled) {
  failed += 1;
  console.log(`FAIL  ${unhandled[0]} during the run:`);
  console.log(output.slice(output.indexOf('Unhandled'), output.indexOf('Unhandled') + 4000));
}
console.log(`forced-timeouts: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
