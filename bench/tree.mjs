// The Restore screen's cloud tree at the size of a real backup, through the program. For each
// size, a fresh stand-in holds one folder "Big" of that many files (and a folder "Small" of a few
// hundred for the restore case) under "sources"; the user opens the Restore screen and the figures
// are taken in the page: a click to the frame that shows its result, so each holds the page's
// whole work (event, render, style, layout, paint). Printed per size: expanding "Big", ticking one
// of its files, ticking the folder itself (select all), collapsing it, and the renderer's memory
// growth per loaded file; at the largest size also a restore of "Small" with "Big" open against
// one with it closed, per file. Then the ratios between the sizes of one run.
// BENCH_TREE_SIZES picks the sizes (default 500,10000,50000); the restore runs at the largest.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { addUser, makeHome, removeHome, startProgram } from '../tests/e2e/lib/program.mjs';
import { devtools, rendererMemory } from './lib/renderer.mjs';
import { chooseRestoreFolder, navigate, openFolder, press, service, signIn, waitForText } from '../tests/e2e/lib/flows.mjs';

const SIZES = (process.env.BENCH_TREE_SIZES ?? '500,10000,50000').split(',').map(Number);
const SMALL_FILES = 300;
const TICKS = 7;
const SELECT_ALLS = 6;

const email = 'bench@quillorant.local';
const password = 'bench-password-1';

// The files of the stand-in's storage, written in place: the tree is read from there.
function seed(home, userId, folder, count, size) {
  const dir = join(home, 'backend', 'storage', `user_${userId}`, 'sources', folder);
  mkdirSync(dir, { recursive: true });
  const block = Buffer.alloc(size, 0x5a);
  for (let i = 0; i < count; i++) {
    block.writeUInt32LE(i, 0);
    writeFileSync(join(dir, `photo-${String(i).padStart(5, '0')}.jpg`), block);
  }
}

// Clicks what `find` finds in the page and gives the milliseconds until the frame after `done`
// holds. All three are the sources of page functions; `done` gets the clicked element and what
// `before` gave, and is cheap (no query over the rows), so that it adds nothing to what it times.
async function timedClick(page, find, done, before = '() => null') {
  return page.evaluate(async (findSrc, doneSrc, beforeSrc) => {
    const make = (src) => new Function(`return (${src});`)();
    const target = make(findSrc)();
    if (!target) throw new Error(`nothing found by ${findSrc}`);
    const seen = make(beforeSrc)();
    const isDone = make(doneSrc);
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const t0 = performance.now();
    target.click();
    // The page's own work for a click is queued behind it as a microtask.
    await null;
    while (!isDone(target, seen)) await frame();
    await frame();
    return performance.now() - t0;
  }, find, done, before);
}

const box = `document.querySelector('[data-testid="cloud-tree-box"]')`;
const folderButton = (name, open) =>
  `() => [...${box}.querySelectorAll('button')].find((b) => b.textContent === '${open ? '📂' : '📁'} ${name}')`;
const fileCheckbox = (name) =>
  `() => [...${box}.querySelectorAll('label')].find((l) => l.textContent.trim() === '${name}')?.querySelector('input')`;
const selectionText = `() => document.querySelector('section[aria-label="Selection"]').textContent`;
const selectionChanged = `(_, before) => document.querySelector('section[aria-label="Selection"]').textContent !== before`;
const expanded = (open) => `(button) => button.getAttribute('aria-expanded') === '${open}'`;
const folderCheckbox = (userId, name) => `() => document.getElementById('restore-chk-_user_${userId}_sources_${name}_')`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(x < 10 ? 1 : 0)} ms`;
const kib = (bytes) => `${(bytes / 1024).toFixed(2)} KiB`;

// A run of "Small", timed from "Yes, restore" to its end; gives milliseconds per file.
async function restoreRun(program, page, home, name) {
  const target = join(home, name);
  mkdirSync(target);
  await chooseRestoreFolder(program, page, target);
  await press(page, 'Start Restore');
  await waitForText(page, 'Confirm restore of ');
  const state = (wanted) => [...document.querySelectorAll('span')].some((s) => s.textContent === `State: ${wanted}`);
  const started = process.hrtime.bigint();
  await press(page, 'Yes, restore');
  await page.waitForFunction(state, { polling: 'mutation', timeout: 600000 }, 'running');
  await page.waitForFunction(state, { polling: 'mutation', timeout: 600000 }, 'done');
  return Number(process.hrtime.bigint() - started) / 1e6 / SMALL_FILES;
}

async function runSize(files, withRestore) {
  const home = makeHome(`bench-tree-${files}`);
  let program;
  try {
    addUser(home, email, 'Bench', password);
    program = await startProgram({ home });
    const page = await signIn(program, email, password);
    const session = await devtools(page);
    const userId = (await service('/v2/user/me')).json?.user_id;
    seed(home, userId, 'Big', files, 16);
    seed(home, userId, 'Small', SMALL_FILES, 4096);

    const base = await rendererMemory(program, session);
    await navigate(program, 'restore');
    await waitForText(page, '📁 sources', { timeout: 600000 });
    await openFolder(page, 'sources');
    await page.waitForFunction(`(${folderButton('Big', false)})()`, { timeout: 60000 });
    const loaded = await rendererMemory(program, session);

    const expand = await timedClick(page, folderButton('Big', false), expanded(true));
    const open = await rendererMemory(program, session);

    const ticks = [];
    for (let i = 0; i < TICKS; i++) ticks.push(await timedClick(page, fileCheckbox('photo-00002.jpg'), selectionChanged, selectionText));
    const selects = [];
    for (let i = 0; i < SELECT_ALLS; i++) selects.push(await timedClick(page, folderCheckbox(userId, 'Big'), selectionChanged, selectionText));
    // An odd number of ticks leaves the file ticked: one more, so that only "Small" is planned.
    if (TICKS % 2) await timedClick(page, fileCheckbox('photo-00002.jpg'), selectionChanged, selectionText);

    const collapse = await timedClick(page, folderButton('Big', true), expanded(false));
    const closed = await rendererMemory(program, session);

    console.log(`tree ${files} files: expand ${ms(expand)}, tick a file ${ms(median(ticks))} (median of ${TICKS}, ` +
      `first ${ms(ticks[0])}), select all ${ms(median(selects))} (median of ${SELECT_ALLS}, first ${ms(selects[0])}), ` +
      `collapse ${ms(collapse)}`);
    console.log(`tree ${files} files: renderer memory per loaded file: loaded ${kib((loaded.private - base.private) / files)}, ` +
      `open ${kib((open.private - base.private) / files)}, closed again ${kib((closed.private - base.private) / files)} ` +
      `(JS heap: ${kib((open.heap - base.heap) / files)} open)`);

    const result = { files, expand, tick: median(ticks), select: median(selects), select0: selects[0], open: open.private - base.private };
    if (withRestore) {
      await timedClick(page, folderCheckbox(userId, 'Small'), selectionChanged, selectionText);
      await press(page, 'Plan');
      await waitForText(page, 'Files in plan:');
      await page.waitForFunction(() => !document.body.innerText.includes('Planning…'), { polling: 100 });
      const closedRuns = [];
      const openRuns = [];
      for (let round = 0; round < 2; round++) {
        closedRuns.push(await restoreRun(program, page, home, `closed-${round}`));
        await timedClick(page, folderButton('Big', false), expanded(true));
        openRuns.push(await restoreRun(program, page, home, `open-${round}`));
        await timedClick(page, folderButton('Big', true), expanded(false));
      }
      const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
      result.restoreRatio = mean(openRuns) / mean(closedRuns);
      console.log(`tree ${files} files: restore of ${SMALL_FILES} files with "Big" closed ${closedRuns.map(ms).join(', ')} per file, ` +
        `open ${openRuns.map(ms).join(', ')} per file: ratio ${result.restoreRatio.toFixed(2)} (goal <= 1.15)`);
    }
    return result;
  } finally {
    if (program) await program.stop();
    removeHome(home);
  }
}

const results = [];
for (const [i, files] of SIZES.entries()) {
  try {
    results.push(await runSize(files, i === SIZES.length - 1));
  } catch (error) {
    console.log(`tree ${files} files: failed: ${error instanceof Error ? error.message : error}`);
  }
}
const smallest = results.find((r) => r.files === Math.min(...SIZES));
const largest = results.find((r) => r.files === Math.max(...SIZES));
if (smallest && largest && smallest !== largest) {
  const n = largest.files.toLocaleString('en');
  console.log(`tree expand ${n} / ${smallest.files}: ${ms(largest.expand)} / ${ms(smallest.expand)}, ratio ` +
    `${(largest.expand / smallest.expand).toFixed(2)} (goal <= 4, and <= 1000 ms)`);
  console.log(`tree tick at ${n} / ${smallest.files}: ${ms(largest.tick)} / ${ms(smallest.tick)}, ratio ` +
    `${(largest.tick / smallest.tick).toFixed(2)} (goal <= 2)`);
  console.log(`tree select all at ${n}: ${ms(largest.select)} warm, ${ms(largest.select0)} first (goal <= 200 ms)`);
  // The screen's own memory is the same at every size: the slope between two sizes is what each
  // further loaded (and shown) file costs.
  console.log(`tree renderer memory per loaded file, ${smallest.files} to ${n} files open: ` +
    `${kib((largest.open - smallest.open) / (largest.files - smallest.files))} (goal <= 1.50 KiB)`);
}
process.exit(0);
