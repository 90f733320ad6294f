// The program as a desktop meets it: a session that ends with a signal quits it as File › Quit
// does, a missing display gets the start-up report, and the menus and the Feedback dialog answer
// the keyboard.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readlinkSync } from 'node:fs';
import { basename } from 'node:path';
import { freshHome, startProgram, waitFor } from '../lib/program.mjs';
import { SCREEN_HEADING, startHandedOver } from '../lib/flows.mjs';
import { visibleWindows } from '../lib/x11.mjs';

// ---- processes --------------------------------------------------------------------------------

function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^[ZX]$/.test(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0]);
  } catch {
    return false;
  }
}

function programName(pid) {
  try {
    return basename(readlinkSync(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, ''));
  } catch {
    return null;
  }
}

// The program's processes below it, by program name: {'quillorant-backend': [pid], ...}.
function helpersOf(program) {
  const found = {};
  for (const pid of program.descendants()) {
    const name = programName(pid);
    if (name) (found[name] ??= []).push(pid);
  }
  return found;
}

async function exitCode(program, timeout = 15000) {
  return waitFor(async () => (program.exitCode === undefined ? null : { code: program.exitCode }), {
    timeout,
    what: 'the program to exit',
  }).then(({ code }) => code);
}

// ---- the keyboard -----------------------------------------------------------------------------

function xdo(...args) {
  execFileSync('xdotool', args, { stdio: 'ignore' });
}

// Small windows of the program besides main and the tray icon: its open menus.
const popups = (program) => visibleWindows(program.child.pid).filter((w) => w.width < 600 && w.height < 400 && w.width > 32);

async function keysTo(program, main, ...combos) {
  xdo('windowfocus', '--sync', main.id);
  for (const combo of combos) xdo('key', '--clearmodifiers', combo);
}

// Types into the field that has the page's focus. The menu's popup has just gone, so the keyboard
// goes to main again first. On a busy machine the menu bar can still hold the keyboard then (the
// release of Alt reached it late), and the typed letters open its menus instead: the road shuts
// them, clicks the field as a user would, and types again, three times at most.
async function typeIntoFocusedField(program, main, page, text) {
  for (let attempt = 1; ; attempt += 1) {
    xdo('windowfocus', '--sync', main.id);
    xdo('type', text);
    try {
      await waitFor(() => page.evaluate((t) => document.activeElement?.value === t, text), {
        timeout: 5000,
        what: 'the typed text',
      });
      return;
    } catch (error) {
      if (attempt === 3) throw error;
    }
    for (let i = 0; i < 3 && popups(program).length > 0; i += 1) {
      const open = popups(program).length;
      xdo('key', 'Escape');
      // Each Esc shuts one menu, or leaves the bar.
      await waitFor(() => popups(program).length < open, { timeout: 2000, what: 'a menu to shut' }).catch(() => undefined);
    }
    const field = await page.evaluate(() => {
      const box = document.activeElement.getBoundingClientRect();
      return { x: Math.round(box.left + 20), y: Math.round(box.top + 20), viewport: innerHeight };
    });
    // The page lies below the menu bar, which takes what the window has above the page.
    const bar = main.height - field.viewport;
    xdo('mousemove', '--window', main.id, String(field.x), String(bar + field.y), 'click', '1');
    xdo('key', 'ctrl+a', 'BackSpace');
  }
}

async function heading(page, text) {
  await waitFor(
    () => page.evaluate((h) => [...document.querySelectorAll('h1, h2')].some((e) => e.textContent.trim() === h), text),
    { what: `the heading "${text}"` },
  );
}

export const tests = [
  ...['SIGTERM', 'SIGINT', 'SIGHUP'].map((signal) => ({
    name: `${signal} quits as File › Quit does: code 0, no sidecar or web-engine helper left, local storage kept`,
    async run(t) {
      const home = freshHome(t, `signal-${signal}`);
      const { program, page } = await startHandedOver(t, home);
      const helpers = await waitFor(() => {
        const found = helpersOf(program);
        return found['quillorant-backend'] && found.QtWebEngineProcess ? found : null;
      }, { what: 'the sidecar and the web engine’s helpers' });
      // Written the moment before the signal: an abrupt end loses such a write.
      await page.evaluate((value) => localStorage.setItem('e2e.kept', value), signal);
      process.kill(program.child.pid, signal);
      assert.equal(await exitCode(program), 0, 'exit code');
      const left = () => Object.values(helpers).flat().filter(running);
      await waitFor(() => left().length === 0, { timeout: 5000, what: 'every helper process to end' });

      const again = await startHandedOver(t, home);
      assert.equal(await again.page.evaluate(() => localStorage.getItem('e2e.kept')), signal);
      // Ended the same way, so that nothing of it is left for the next road.
      process.kill(again.program.child.pid, signal);
      assert.equal(await exitCode(again.program), 0);
    },
  })),
  {
    name: 'without a display the program reports that building the application failed and ends with 101',
    async run(t) {
      for (const display of ['', ':93']) {
        const home = freshHome(t, 'no-display');
        const program = t.track(await startProgram({ home, env: { DISPLAY: display, WAYLAND_DISPLAY: '' } }));
        assert.equal(await exitCode(program), 101, `exit code with DISPLAY="${display}"`);
        assert.match(program.stderr, /^error while building the application: no display can be opened/m);
        assert.doesNotMatch(program.stderr, /Aborted|core dumped/);
      }
    },
  },
  {
    name: 'the menus open from the keyboard, and the Feedback dialog keeps typed text on Esc and closes on Esc when empty',
    async run(t) {
      const home = freshHome(t, 'keyboard');
      const { program, main, page } = await startHandedOver(t, home);

      // F10 opens the bar; Esc closes the menu again, and a second Esc leaves the bar.
      await keysTo(program, main, 'F10');
      await waitFor(() => popups(program).length === 1, { timeout: 5000, what: 'F10 to open the File menu' });
      xdo('key', 'Escape', 'Escape');
      await waitFor(() => popups(program).length === 0, { timeout: 5000, what: 'the menu to close' });

      // The menus carry no access keys: Right moves along the bar to a menu with its first item
      // highlighted, Down moves down the menu, Enter chooses.
      for (const [keys, screen] of [
        [['Right', 'Down'], 'watches'],
        [['Right', 'Right', 'Down'], 'restore'],
        [['Right', 'Right', 'Right'], 'about'],
        [['Right', 'Right', 'Right', 'Down'], 'feedback'],
      ]) {
        await keysTo(program, main, 'F10');
        await waitFor(() => popups(program).length === 1, { timeout: 5000, what: `F10 on the way to ${screen}` });
        xdo('key', ...keys, 'Return');
        await heading(page, SCREEN_HEADING[screen]);
      }
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('placeholder')), 'Type your feedback here…');
      // Esc does not throw typed text away; emptied, the dialog goes on Esc.
      await typeIntoFocusedField(program, main, page, 'hello');
      // Keys arrive in order: a "!" typed after Esc lands in the text only if the dialog stayed.
      xdo('key', 'Escape', 'exclam');
      await waitFor(() => page.evaluate(() => document.activeElement?.value === 'hello!' && !!document.querySelector('[role="dialog"]')), {
        timeout: 5000,
        what: 'the dialog and its text to stay after Esc',
      });
      xdo('key', 'ctrl+a', 'BackSpace', 'Escape');
      await waitFor(() => page.evaluate(() => !document.querySelector('[role="dialog"]')), { what: 'the dialog to close' });
    },
  },
];
