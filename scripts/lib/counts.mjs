// Reads a test run's machine-readable results and prints "<passed> <failed> <skipped>".
// Usage: node counts.mjs junit|vitest|gtest <file> [<exit code of the run>]. A file that is
// missing or unreadable prints "0 1 0": the run it stands for did not finish. A run that failed
// (its exit code is not 0) without a failed test in its report counts as one failure.
import { readFileSync } from 'node:fs';

const [kind, file, code = '0'] = process.argv.slice(2);

// ctest's JUnit file: the counts are attributes of its one <testsuite>.
function junit(text) {
  const head = text.match(/<testsuite\b[^>]*>/);
  if (!head) throw new Error('no <testsuite>');
  const attribute = (name) => Number(head[0].match(new RegExp(`\\b${name}="(\\d+)"`))?.[1] ?? 0);
  const skipped = attribute('skipped') + attribute('disabled');
  return [attribute('tests') - attribute('failures') - skipped, attribute('failures'), skipped];
}

// Vitest's JSON report: a file that failed without a failed test (it did not load, say) counts
// as one failure.
function vitest(text) {
  const report = JSON.parse(text);
  let failed = report.numFailedTests;
  for (const result of report.testResults) {
    const failedHere = result.assertionResults.filter((a) => a.status === 'failed').length;
    if (result.status === 'failed' && failedHere === 0) failed += 1;
  }
  return [report.numPassedTests, failed, report.numPendingTests + report.numTodoTests];
}

// GoogleTest's JSON report (--gtest_output=json:<file>).
function gtest(text) {
  let passed = 0, failed = 0, skipped = 0;
  for (const suite of JSON.parse(text).testsuites) {
    for (const test of suite.testsuite) {
      if (test.failures?.length) failed += 1;
      else if (test.status === 'NOTRUN' || test.result === 'SKIPPED') skipped += 1;
      else passed += 1;
    }
  }
  return [passed, failed, skipped];
}

const readers = { junit, vitest, gtest };
let counts;
try {
  counts = readers[kind](readFileSync(file, 'utf8'));
} catch {
  counts = [0, 1, 0];
}
if (Number(code) !== 0 && counts[1] === 0) counts[1] = 1;
console.log(counts.join(' '));
