// A start that fails, as a user meets it: something on the service's port that takes the
// connection and never answers, or a companion program that ends at once. The failure shows on
// the splash within the start's wait, main stays hidden until the tray's Open shows it with the
// same line, and the tray's Quit and SIGTERM still end the program.
import assert from 'node:assert/strict';
import { freshHome, programWithSidecar, startProgram, waitExit, waitFor, backends } from '../lib/program.mjs';
import { faultService, mainShown, mainWindow, screenshotWindow, trayChoose } from '../lib/flows.mjs';
import { splashWindow } from '../lib/x11.mjs';
import { axeFindings } from '../lib/axe.mjs';

const FAILED = 'Backend failed to start: Backend didn’t become healthy in time.';
// The start's own wait is 20 s; what is beyond it is the web engine's start on a busy machine.
const SHOWN_WITHIN_MS = 25000;

const STARTS = [
  {
    name: 'a port that takes connections and never answers',
    tag: 'silent-port',
    async start(t, home) {
      const port = await faultService(t, { mode: 'silent' });
      return { program: await startProgram({ home }), asked: () => port.faults };
    },
  },
  {
    name: 'a companion program that ends at once',
    tag: 'sidecar-exits',
    async start(t, home) {
      const copy = programWithSidecar('exit 3');
      t.defer(copy.remove);
      return { program: await startProgram({ home, program: copy.program }), asked: () => [] };
    },
  },
];

const ENDS = [
  ['the tray’s Quit', (program) => trayChoose(program, 'quit')],
  ['SIGTERM', (program) => process.kill(program.child.pid, 'SIGTERM')],
];

const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
// The splash's animations that run: the logo's and the progress bar's while the start goes on.
const moving = (page) => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length);

export const tests = STARTS.flatMap((way) =>
  ENDS.map(([end, quit], i) => ({
    name: `${way.name}: the splash shows the failure within ${SHOWN_WITHIN_MS / 1000} s, main stays hidden, and ${end} ends the program`,
    timeout: 90000,
    async run(t) {
      const home = freshHome(t, way.tag);
      const began = Date.now();
      const { program, asked } = await way.start(t, home);
      t.track(program);
      const pid = program.child.pid;
      const splash = await program.page('splash.html');
      await waitFor(async () => (await moving(splash)) === 2, { timeout: 10000, what: 'the splash to move while it starts' });
      await waitFor(async () => (await text(splash, '#phase')) === FAILED, { timeout: 40000, what: 'the failure on the splash' });
      const took = Date.now() - began;
      assert.ok(took < SHOWN_WITHIN_MS, `the failure showed ${took} ms after the start`);
      if (way.tag === 'silent-port') assert.ok(asked().some((r) => r.startsWith('GET /v2/user/me')), 'the port held the start’s requests');

      // The failed start keeps the splash, with its version and the line, and main hidden.
      const shown = await waitFor(() => splashWindow(pid), { timeout: 5000, what: 'the splash window' });
      assert.equal(await text(splash, '#ver'), 'v1.0.0');
      assert.equal(await moving(splash), 0, 'the progress bar and the logo stop with the failure');
      assert.equal(mainShown(program), null, 'main stays hidden');
      const main = await program.page('index.html');
      assert.equal(await main.evaluate(() => document.body.innerText.trim()), FAILED);
      assert.ok(!program.debugLines().includes('[ql-debug] Boot: ready=true set'), 'no hand-over');
      if (i === 0) {
        await screenshotWindow(shown.id, `splash-failed-${way.tag}`);
        assert.deepEqual(await axeFindings(splash), [], 'axe on the splash');
        // The tray's Open shows main with the same line; the splash stays.
        await trayChoose(program, 'open');
        await mainWindow(program, { timeout: 10000 });
        assert.ok(splashWindow(pid), 'the splash is still open');
      }

      await quit(program);
      assert.equal(await waitExit(program), 0, 'exit code');
      await waitFor(() => backends().length === 0, { timeout: 5000, what: 'every quillorant-backend to end' });
    },
  })),
);
