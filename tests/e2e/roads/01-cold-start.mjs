// Start-up: the splash and the tray icon while the pages boot, the sidecar, the boot lines, and
// the hand-over to `main` — with a sidecar slow to start (where the README's picture of the
// splash is taken), in the foreground, with -m, with the service already running, and with a
// sidecar that never answers.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { freshHome, BACKEND, startProgram, waitFor, sleep } from '../lib/program.mjs';
import { alive, backends, programWithSidecar, sidecarsOf } from '../lib/program.mjs';
import { focusedWindow, keys, splashWindow, trayIcon, visibleWindows } from '../lib/x11.mjs';
import {
  handedOver, healthy, mainShown, mainWindow, openFileMenu, screenshotWindow, shellCaughtUp, trayChoose, waitForText,
} from '../lib/flows.mjs';

const COLD_BOOT = [
  '[ql-debug] Boot: effect mounted, starting backend sequence',
  '[ql-debug] Boot: getUserMe failed: Failed to fetch',
  '[ql-debug] Boot: calling ensureBackend(...)',
  '[ql-debug] Boot: ensureBackend resolved',
  '[ql-debug] Boot: finishing up',
  '[ql-debug] Boot: ready=true set',
];

const NOT_HEALTHY = 'Backend failed to start: Backend didn’t become healthy in time.';
const HEALTH_WAIT_MS = 3000;

const splashTexts = (splash) =>
  splash.evaluate(() => ({
    ver: document.getElementById('ver')?.textContent,
    phase: document.getElementById('phase')?.textContent,
  }));

const mainText = (page) => page.evaluate(() => document.body.innerText.trim());

// After the hand-over: main is visible and has the keyboard, the splash is gone, the menu bar
// opens its File menu.
async function assertHandedOver(program) {
  const pid = program.child.pid;
  const main = await handedOver(program);
  await waitFor(() => splashWindow(pid) === null, { timeout: 3000, what: 'the splash window to close' });
  await waitFor(() => focusedWindow() === main.id, { timeout: 5000, what: 'main to have the keyboard focus' });
  const page = await program.page('index.html');
  assert.equal(await page.evaluate(() => document.hasFocus()), true, 'the page in main has the focus');
  await openFileMenu(program);
  keys('Escape');
  return main;
}

export const tests = [
  {
    name: 'cold start: splash with its texts and the tray icon, main hidden until the sidecar answers, then the hand-over',
    timeout: 60000,
    async run(t) {
      const home = freshHome(t, 'cold');
      // The real service, started three seconds late, so that the boot state can be looked at.
      const copy = programWithSidecar(`sleep 3\nexec "${BACKEND}" "$@"`);
      t.defer(copy.remove);
      const program = t.track(await startProgram({ home, program: copy.program }));
      const pid = program.child.pid;

      const splash = await program.page('splash.html');
      // Read while the sidecar is still starting; checked at the end, after the rest of the road.
      const shown = await waitFor(
        async () => {
          const texts = await splashTexts(splash);
          return texts.ver === 'v1.0.0' && texts.phase === 'Starting services…' && texts;
        },
        { timeout: 2000, what: 'the splash texts' },
      ).catch(() => splashTexts(splash));
      const splashShown = splashWindow(pid);
      assert.ok(splashShown, 'the splash window is visible');
      assert.ok(trayIcon(pid), 'the tray icon sits in the tray');
      await screenshotWindow(splashShown.id, 'readme-splash');

      // Until the service answers, main stays hidden.
      while (!(await healthy())) {
        assert.equal(mainShown(program), null, 'main is hidden before the hand-over');
        assert.equal(program.exitCode, undefined, 'the program runs');
        await sleep(100);
      }
      const [sidecar] = sidecarsOf(program);
      assert.ok(sidecar, 'the program started quillorant-backend itself');

      await assertHandedOver(program);
      await waitForText(await program.page('index.html'), 'Log in');
      await waitFor(() => program.debugLines().length >= COLD_BOOT.length, { timeout: 5000, what: 'the boot lines' });
      assert.deepEqual(program.debugLines(), COLD_BOOT);
      assert.equal(sidecarsOf(program).length, 1, 'one sidecar');
      assert.deepEqual(shown, { ver: 'v1.0.0', phase: 'Starting services…' }, 'the splash texts');
    },
  },
  {
    name: 'cold start from the build folder: the sidecar next to the program, the boot lines, main shown',
    async run(t) {
      const home = freshHome(t, 'cold-build');
      const program = t.track(await startProgram({ home }));
      await assertHandedOver(program);
      assert.deepEqual(program.debugLines(), COLD_BOOT);
      assert.equal(sidecarsOf(program).length, 1, 'the program started quillorant-backend');
      assert.ok(await healthy());
    },
  },
  {
    name: 'with -m: the splash closes at the hand-over, no window stays visible, tray Open shows main',
    async run(t) {
      const home = freshHome(t, 'background');
      const program = t.track(await startProgram({ home, args: ['-m'] }));
      const pid = program.child.pid;
      // The splash itself is the cold start's to check: a quick hand-over can close it before a
      // look at it here.
      await waitFor(() => program.debugLines().length >= COLD_BOOT.length, { timeout: 30000, what: 'the boot lines' });
      assert.deepEqual(program.debugLines(), COLD_BOOT);
      await program.pageGone('splash.html');
      assert.equal(sidecarsOf(program).length, 1, 'the sidecar runs');
      // The hand-over showed main, if it wrongly did, before it answered; the shell answers this
      // call only after that, so a shown main is on the display by now.
      await shellCaughtUp(await program.page('index.html'));
      const icon = trayIcon(pid);
      assert.ok(icon, 'the tray icon remains');
      assert.deepEqual(visibleWindows(pid).filter((w) => w.id !== icon), [], 'no window is visible');

      await trayChoose(program, 'open');
      const main = await mainWindow(program, { timeout: 5000 });
      await waitFor(() => focusedWindow() === main.id, { timeout: 5000, what: 'main to have the focus' });
      // The menu was installed at the hand-over although main was hidden.
      await openFileMenu(program);
      keys('Escape');
    },
  },
  {
    name: 'start-in-background flag: an inherited "1" hides main like -m; "-M", "--m" and a value "01" do not',
    timeout: 90000,
    async run(t) {
      const cases = [
        { args: [], env: { QL_START_IN_BACKGROUND: '1' }, hidden: true },
        { args: ['-M'], env: {}, hidden: false },
        { args: ['--m', 'x'], env: {}, hidden: false },
        { args: [], env: { QL_START_IN_BACKGROUND: '01' }, hidden: false },
      ];
      for (const { args, env, hidden } of cases) {
        const label = `${JSON.stringify(args)} ${JSON.stringify(env)}`;
        const home = freshHome(t, 'flag');
        const program = t.track(await startProgram({ home, args, env }));
        await program.page('splash.html');
        await waitFor(() => program.debugLines().length >= COLD_BOOT.length, { timeout: 30000, what: `the boot of ${label}` });
        await program.pageGone('splash.html');
        if (hidden) await shellCaughtUp(await program.page('index.html'));
        else await mainWindow(program, { timeout: 5000 }).catch(() => null);
        assert.equal(mainShown(program) === null, hidden, `main ${hidden ? 'hidden' : 'shown'} for ${label}`);
        await program.stop();
      }
    },
  },
  {
    name: 'service already running: no sidecar is started, the boot reuses it',
    async run(t) {
      const home = freshHome(t, 'running');
      const service = spawn(BACKEND, [], {
        env: { ...process.env, QUILLORANT_DATA_DIR: `${home}/backend` },
        stdio: 'ignore',
      });
      t.defer(() => service.kill('SIGKILL'));
      await waitFor(healthy, { what: 'the service started by the test' });

      const program = t.track(await startProgram({ home }));
      await assertHandedOver(program);
      assert.deepEqual(program.debugLines(), [
        '[ql-debug] Boot: effect mounted, starting backend sequence',
        '[ql-debug] Boot: getUserMe ok, userId=<none>',
        '[ql-debug] Boot: calling ensureBackend(...)',
        '[ql-debug] Boot: ensureBackend resolved',
        '[ql-debug] Boot: finishing up',
        '[ql-debug] Boot: ready=true set',
      ]);
      assert.deepEqual(sidecarsOf(program), [], 'the program has no quillorant-backend child');
      assert.deepEqual(backends().map((p) => p.pid), [service.pid], 'only the test’s service runs');
      assert.ok(alive(service.pid));
    },
  },
  {
    name: 'a sidecar that never answers: the failure text in main and on the splash when the health wait runs out, no hand-over, tray Open still shows main',
    timeout: 60000,
    async run(t) {
      const home = freshHome(t, 'never');
      const copy = programWithSidecar('exec sleep 600');
      t.defer(copy.remove);
      const started = Date.now();
      const program = t.track(await startProgram({ home, program: copy.program }));
      const pid = program.child.pid;
      const page = await program.page('index.html');
      // The product waits 20 s (its unit tests hold that); the page's test setting shortens it.
      await page.evaluate((ms) => {
        window.__ql_test_health_wait_ms = ms;
      }, HEALTH_WAIT_MS);

      await waitFor(async () => (await mainText(page)) === NOT_HEALTHY, { timeout: 30000, what: 'the failure text' });
      const took = Date.now() - started;
      assert.ok(took >= HEALTH_WAIT_MS, `the health wait lasts its ${HEALTH_WAIT_MS} ms (failed after ${took} ms)`);

      const lines = program.debugLines();
      assert.deepEqual(lines.slice(0, 3), COLD_BOOT.slice(0, 3));
      assert.ok(
        lines[3]?.startsWith('[ql-debug] Boot: ERROR ') && lines[3].includes('Backend didn’t become healthy in time.'),
        `the error line: ${lines[3]}`,
      );
      assert.ok(!lines.includes('[ql-debug] Boot: ready=true set'), 'no hand-over');

      // The boot state stays: the splash, main hidden, and the sidecar left running.
      const splash = await program.page('splash.html');
      assert.ok(splashWindow(pid), 'the splash stays open');
      assert.equal(mainShown(program), null, 'main stays hidden');
      assert.equal(program.descendants().filter((p) => alive(p)).length > 0, true);

      await trayChoose(program, 'open');
      await mainWindow(program, { timeout: 5000 });
      assert.equal(await mainText(page), NOT_HEALTHY);
      assert.ok(splashWindow(pid), 'the splash is still open');
      // main was hidden when the start failed: the splash says it, in place of its phase.
      assert.deepEqual(await splashTexts(splash), { ver: 'v1.0.0', phase: NOT_HEALTHY }, 'the splash texts');
    },
  },
];
