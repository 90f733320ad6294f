// The end: the three Quit roads end the program with code 0 and every quillorant-backend with it;
// the close button only minimizes main; the debug log keeps its order on standard output.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshHome, BACKEND, startProgram, waitFor } from '../lib/program.mjs';
import { alive, backends, outsideBackend, programWithSidecar, sidecarsOf, waitExit } from '../lib/program.mjs';
import {
  focusElsewhere,
  focusedWindow,
  keyToWindow,
  requestClose,
  requestedState,
  splashWindow,
  watchWindowManagerRequests,
  windowExists,
  xclient,
} from '../lib/x11.mjs';
import { BOOT_DONE, chooseMenu, handedOver, invoke, mainShown, startHandedOver, trayChoose } from '../lib/flows.mjs';

let marks = 0;

// Once this returns, the watcher has seen every window-manager request sent before the call.
async function seenSoFar(wm) {
  const mark = ++marks;
  xclient('mark', String(mark));
  await waitFor(() => wm.requests().some((r) => r.type === 'E2E_MARK' && r.data === mark), {
    timeout: 5000,
    what: 'the window watcher to catch up',
  });
}

// Once this returns, the program has read every window-system event sent to `windowId` before
// the call: it answers a ping in the order of its events.
async function readSoFar(wm, windowId) {
  const pongs = () => wm.requests().filter((r) => r.type === 'WM_PROTOCOLS').length;
  const before = pongs();
  xclient('ping', String(windowId));
  await waitFor(() => pongs() > before, { timeout: 5000, what: 'the program to answer a ping' });
}

// [how, quit, whether main is minimized on the way out]
const QUITS = [
  ['File › Quit', (program) => chooseMenu(program, 'File', 'Quit'), false],
  ['Ctrl+Q', (program, main) => keyToWindow(main.id, 'ctrl+q'), false],
  ['tray Quit', (program) => trayChoose(program, 'quit'), true],
];

export const tests = [
  ...QUITS.map(([how, quit, minimizes]) => ({
    name: `${how} exits with code 0 and leaves no quillorant-backend running`,
    async run(t) {
      const { program, main } = await startHandedOver(t, freshHome(t, 'quit'));
      const [sidecar] = sidecarsOf(program);
      assert.ok(sidecar, 'the sidecar runs before the quit');
      const wm = await watchWindowManagerRequests(20);
      t.defer(wm.stop);
      await quit(program, main);
      assert.equal(await waitExit(program), 0, 'exit code');
      const iconified = () =>
        wm.requests().some((r) => r.type === 'WM_CHANGE_STATE' && r.window === main.id && r.data === 3);
      if (minimizes) {
        await waitFor(iconified, { timeout: 3000, what: 'main to be minimized, not closed, on the way out' });
      } else {
        await seenSoFar(wm);
        assert.equal(iconified(), false, 'main is not minimized');
      }
      await waitFor(() => backends().length === 0, { timeout: 5000, what: 'every quillorant-backend to end' });
      assert.equal(alive(sidecar.pid), false);
    },
  })),
  {
    name: 'a quillorant-backend started outside the program ends at the exit, with its child',
    async run(t) {
      const outside = await outsideBackend();
      t.defer(outside.stop);
      const { program, main } = await startHandedOver(t, freshHome(t, 'outside'));
      assert.ok(alive(outside.pid) && alive(outside.child), 'the outside process and its child run');
      assert.equal(backends().length, 2, 'the outside process and the sidecar');
      keyToWindow(main.id, 'ctrl+q');
      assert.equal(await waitExit(program), 0);
      await waitFor(() => !alive(outside.pid) && !alive(outside.child), {
        timeout: 5000,
        what: 'the outside process and its child to end',
      });
      assert.deepEqual(backends(), []);
    },
  },
  {
    name: 'the close button only minimizes main; the pages and the sidecar keep running',
    async run(t) {
      const { program, main, page } = await startHandedOver(t, freshHome(t, 'close'));
      const [sidecar] = sidecarsOf(program);
      await page.evaluate(() => {
        window.__test_ticks = 0;
        setInterval(() => window.__test_ticks++, 50);
      });
      const wm = await watchWindowManagerRequests(20);
      t.defer(wm.stop);
      const iconified = () =>
        wm.requests().filter((r) => r.type === 'WM_CHANGE_STATE' && r.window === main.id && r.data === 3).length;

      requestClose(main.id);
      // A window manager would iconify main on this request (ICCCM WM_CHANGE_STATE, IconicState).
      await waitFor(() => iconified() === 1, { timeout: 5000, what: 'main to ask to be minimized' });
      assert.equal(requestedState(main.id), 'Iconic');
      // The veto came before that request; the shell still answers after it.
      assert.deepEqual(await invoke(page, 'clear_backend_pid'), { ok: true, value: null });
      assert.equal(program.exitCode, undefined, 'the program runs on');
      assert.ok(windowExists(main.id), 'main is not destroyed');
      const ticks = await page.evaluate(() => window.__test_ticks);
      await waitFor(async () => (await page.evaluate(() => window.__test_ticks)) > ticks, {
        timeout: 5000,
        what: 'the page to keep running',
      });
      assert.ok(alive(sidecar.pid), 'the sidecar keeps running');

      // Closing it again while it is minimized changes nothing either.
      requestClose(main.id);
      await readSoFar(wm, main.id);
      assert.deepEqual(await invoke(page, 'clear_backend_pid'), { ok: true, value: null });
      assert.equal(program.exitCode, undefined);
      assert.ok(windowExists(main.id));

      assert.equal(requestedState(main.id), 'Iconic');

      // Tray Open restores it and gives it the focus; the page kept its state.
      focusElsewhere();
      await trayChoose(program, 'open');
      await waitFor(() => requestedState(main.id) === 'Normal', { timeout: 5000, what: 'main to be restored' });
      await waitFor(() => focusedWindow() === main.id, { timeout: 5000, what: 'main to have the focus' });
      assert.ok((await page.evaluate(() => window.__test_ticks)) > ticks);
    },
  },
  {
    name: 'the splash, unlike main, closes on a close request; the hand-over then goes on without it',
    async run(t) {
      const home = freshHome(t, 'close-splash');
      // The service starts only once the test lets it, so that the splash is still up when it is
      // closed however slowly the machine starts the program.
      const gate = join(home, 'start-the-service');
      const copy = programWithSidecar(`while [ ! -e "${gate}" ]; do sleep 0.05; done\nexec "${BACKEND}" "$@"`);
      t.defer(copy.remove);
      const program = t.track(await startProgram({ home, program: copy.program }));
      const pid = program.child.pid;
      await program.page('splash.html');
      const splash = await waitFor(() => splashWindow(pid), { timeout: 10000, what: 'the splash window' });
      requestClose(splash.id);
      await program.pageGone('splash.html', { timeout: 3000 });
      assert.equal(windowExists(splash.id), false, 'the splash window is gone');
      assert.equal(mainShown(program), null, 'main is still hidden');
      writeFileSync(gate, '');
      await handedOver(program);
      assert.equal(program.debugLines().at(-1), BOOT_DONE, 'the boot ended with its last line');
      assert.equal(program.exitCode, undefined);
    },
  },
  {
    name: 'ql_debug_log lines reach standard output whole and in the order sent',
    async run(t) {
      const { program, page } = await startHandedOver(t, freshHome(t, 'debuglog'));
      const lines = ['first', '', '  blanks kept  ', 'ünïcode “quotes” …', 'two\nparts', ...Array.from({ length: 40 }, (_, i) => `n${i}`)];
      // Sent without waiting for each answer: the shell still writes them in the order they arrive.
      const answers = await page.evaluate(
        (all) => Promise.all(all.map((line) => window.__webshell_ipc.invoke('ql_debug_log', { line }))),
        lines,
      );
      assert.deepEqual(answers, lines.map(() => null));
      const expected = lines.map((l) => `[ql-debug] ${l}\n`).join('');
      await waitFor(() => program.stdout.includes(expected), { timeout: 5000, what: 'the lines on standard output' });
    },
  },
];
