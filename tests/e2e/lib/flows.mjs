// What a user does with the program, step by step: sign in, choose screens from the application
// menu and the tray menu, pick folders in the native folder picker, read and press what a screen
// shows; and what the pages hear from the shell.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { ARTIFACTS, BACKEND, sleep, startProgram, waitFor } from './program.mjs';
import { focusedWindow, keys, offerClipboard, trayIcon, visibleWindows } from './x11.mjs';

export const SERVICE = 'http://127.0.0.1:8001';

function xdo(args) {
  return execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
}

// ---------------------------------------------------------------- windows, menu, picker

// The program's visible `main` window (the 1400 × 900 one) now, or null.
export function mainShown(program) {
  return visibleWindows(program.child.pid).find((w) => w.name === 'Quillorant' && w.width >= 1200) ?? null;
}

// Waits for `main` to be shown and gives its window.
export async function mainWindow(program, { timeout = 20000 } = {}) {
  return waitFor(() => mainShown(program), { timeout, what: 'the main window to be shown' });
}

// The boot's last line: after it the pages ask the shell to show main and close the splash.
export const BOOT_DONE = '[ql-debug] Boot: ready=true set';

// How the boot ended: its last line, its failure line or the program's exit; null while it runs.
function bootEnd(program) {
  const lines = program.debugLines();
  if (lines.includes(BOOT_DONE)) return BOOT_DONE;
  const failure = lines.find((line) => line.startsWith('[ql-debug] Boot: ERROR'));
  if (failure) return failure;
  return program.exitCode === undefined ? null : `the program exited with ${program.exitCode}`;
}

// Waits for the hand-over of a program just started and gives main's window. The boot is what a
// loaded machine stretches (a web engine's cold start, then the service's), so it gets a start-up
// allowance of its own; main and the splash follow its end at once, and get a short one.
export async function handedOver(program, { boot = 60000, show = 15000 } = {}) {
  const end = await waitFor(() => bootEnd(program), { timeout: boot, what: 'the boot to end' });
  if (end !== BOOT_DONE) throw new Error(`the boot ended without the hand-over: ${end}`);
  const main = await mainWindow(program, { timeout: show });
  await program.pageGone('splash.html', { timeout: show });
  return main;
}

// Starts the program against `home` (startProgram's options besides) and waits for the hand-over;
// gives the program, main's window and main's page.
export async function startHandedOver(t, home, options = {}) {
  const program = t.track(await startProgram({ home, ...options }));
  const main = await handedOver(program);
  return { program, main, page: await program.page('index.html') };
}

// The application menu as the user sees it: each top-level menu with its items, in order.
export const MENU = {
  File: ['Quit'],
  Manage: ['Account', 'Watches', 'Settings'],
  Tools: ['Queue', 'Restore'],
  Help: ['About', 'Feedback'],
};

// The menu item that opens each screen; the screen's key is the item's identifier.
export const MENU_OF_SCREEN = {
  account: ['Manage', 'Account'],
  watches: ['Manage', 'Watches'],
  settings: ['Manage', 'Settings'],
  queue: ['Tools', 'Queue'],
  restore: ['Tools', 'Restore'],
  about: ['Help', 'About'],
  feedback: ['Help', 'Feedback'],
};

// Each screen's title as the user reads it.
export const SCREEN_HEADING = {
  account: 'Account',
  watches: 'Watched Folders',
  settings: 'Settings',
  queue: 'Queue',
  restore: 'Restore',
  about: 'About Quillorant',
  feedback: 'Send Feedback',
};

// Opens File in main's menu bar with a click, as a user starts on the menu bar.
export async function openFileMenu(program) {
  const win = await mainWindow(program);
  xdo(['mousemove', '--window', win.id, '14', '8', 'click', '1']);
  await waitFor(() => programPopups(program).length > 0, { timeout: 5000, what: 'the File menu to open' });
}

// Moves along an open menu bar with Right, `across` menus, then down the menu reached, `down`
// items, and chooses with Return. Each Right opens the next menu: the keys after it are sent once
// that menu is shown and the program has taken that in, so they reach the menu they are meant for.
export async function walkMenuBar(program, across, down) {
  const page = await program.page('index.html');
  for (let i = 0; i < across; i += 1) {
    const before = popupIds(program);
    xdo(['key', 'Right']);
    await waitFor(() => popupIds(program).some((id) => !before.includes(id)), { timeout: 5000, what: 'the next menu to open' });
    await shellCaughtUp(page);
  }
  xdo(['key', ...Array(down).fill('Down'), 'Return']);
}

// Opens File with a click on the menu bar, walks to the menu and item with the arrow keys and
// chooses it with Return, as a keyboard user of the menu bar would.
export async function chooseMenu(program, top, item) {
  const across = Object.keys(MENU).indexOf(top);
  const down = MENU[top]?.indexOf(item) ?? -1;
  if (across < 0 || down < 0) throw new Error(`no menu item ${top} › ${item}`);
  await openFileMenu(program);
  await shellCaughtUp(await program.page('index.html'));
  // A menu reached with Right opens with its first item active; File, opened by the click, with none.
  await walkMenuBar(program, across, across === 0 ? down + 1 : down);
  await waitFor(() => programPopups(program).length === 0, { timeout: 5000, what: 'the menu to close' });
}

// Small windows of the program that are neither main nor the tray icon: menus, dialogs, popups.
function programPopups(program) {
  return visibleWindows(program.child.pid).filter((w) => !(w.name === 'Quillorant' && (w.width >= 1200 || w.width <= 32)));
}

const popupIds = (program) => programPopups(program).map((w) => w.id);

// The tray menu's items, in order.
export const TRAY_ITEMS = ['open', 'quit'];

// Whether the shell counts one of its windows as the active one.
async function shellHasFocus(page) {
  const asked = async (cmd, payload) => {
    const answer = await invoke(page, cmd, payload);
    if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
    return answer.value;
  };
  for (const label of await asked('plugin:window|get_all_windows')) {
    if (await asked('plugin:window|is_focused', { label })) return true;
  }
  return false;
}

// Waits until the program has taken in that the keyboard focus left it, if it did. The display
// tells it at once, but Qt deactivates the application only once a grace period for a focus-in
// has passed (later still on a busy machine), and closes every open menu when it does: a menu
// opened in between flashes and is gone.
async function focusTakenIn(program) {
  const focused = focusedWindow();
  if (visibleWindows(program.child.pid).some((w) => w.id === focused)) return;
  const page = await program.page('index.html');
  await waitFor(async () => !(await shellHasFocus(page)), { timeout: 5000, what: 'the program to take in the loss of the focus' });
}

// Qt takes a press on the spot of the last one within its double-click interval (400 ms here) as
// the second half of a double click, and its tray icon opens no menu on a double click of the
// right button. A user's next click comes after that; so do this helper's, so that a choice made
// at once after the last one is still a click of its own.
const DOUBLE_CLICK_MS = 400;
const iconClicks = new Map();

async function clickIcon(icon) {
  const last = iconClicks.get(icon) ?? 0;
  await waitFor(() => Date.now() - last > DOUBLE_CLICK_MS + 100, { interval: 20, what: 'the double-click interval to pass' });
  xdo(['mousemove', '--window', icon, '11', '13', 'click', '3']);
  iconClicks.set(icon, Date.now());
}

// Chooses `open` or `quit` in the tray menu: a right click on the icon, the arrow keys, Return.
// A menu that does not open (the display late with the click, or a focus change that closed it at
// once) gets the user's answer: another click.
export async function trayChoose(program, item) {
  const index = TRAY_ITEMS.indexOf(item);
  if (index < 0) throw new Error(`no tray item ${item}`);
  const icon = await waitFor(() => trayIcon(program.child.pid), { timeout: 10000, what: 'the tray icon' });
  await focusTakenIn(program);
  const before = popupIds(program);
  const opened = () => popupIds(program).some((id) => !before.includes(id));
  for (let click = 1; ; click += 1) {
    await clickIcon(icon);
    try {
      await waitFor(opened, { timeout: 3000, what: 'the tray menu to open' });
      break;
    } catch (error) {
      if (click === 3) throw error;
    }
  }
  // The program has taken in that its menu is shown, and the menu holds the keyboard.
  await shellCaughtUp(await program.page('index.html'));
  keys(...Array(index + 1).fill('Down'), 'Return');
}

export async function navigate(program, screen) {
  const [top, item] = MENU_OF_SCREEN[screen];
  const page = await program.page('index.html');
  await chooseMenu(program, top, item);
  await waitFor(
    () => page.evaluate((heading) => [...document.querySelectorAll('h1, h2')].some((h) => h.textContent.trim() === heading), SCREEN_HEADING[screen]),
    { what: `the ${item} screen` },
  );
  return page;
}

// Waits for the folder picker, pastes the path into its name field and presses Return. Pasted
// in one piece, as a path copied from elsewhere: typed key by key faster than a busy program
// takes the keys, Qt's own picker loses track of its focus while its completion list opens and
// closes under the keys, and rewrites the field with the names it selected on the way.
export async function pickFolder(program, path, { title } = {}) {
  const dialog = await waitFor(
    () => visibleWindows(program.child.pid).find((w) => (title ? w.name === title : w.name !== 'Quillorant') && w.width > 200),
    { timeout: 10000, what: `the folder picker${title ? ` "${title}"` : ''}` },
  );
  const open = () => visibleWindows(program.child.pid).some((w) => w.id === dialog.id);
  const clipboard = await offerClipboard(path);
  try {
    // On a busy machine the keys can reach the dialog before its name field takes them: while it
    // stays open, the path is pasted again.
    for (let attempt = 1; ; attempt++) {
      xdo(['windowfocus', '--sync', dialog.id]);
      await waitFor(() => focusedWindow() === dialog.id, { timeout: 5000, what: 'the folder picker to have the keyboard' });
      const pastes = clipboard.pastes();
      xdo(['key', '--clearmodifiers', 'ctrl+a', 'ctrl+v']);
      try {
        await waitFor(() => clipboard.pastes() > pastes, { timeout: 5000, what: 'the folder picker to take the path' });
        // The display hands the keys on in the order sent: Return after the paste.
        xdo(['key', 'Return']);
        await waitFor(() => !open(), { timeout: 5000, what: 'the folder picker to close' });
        return dialog;
      } catch (error) {
        if (attempt >= 3 || !open()) throw error;
      }
    }
  } finally {
    clipboard.stop();
  }
}

// A picture of one window, kept under the artifacts folder; taken again while the window is
// still blank below its menu bar (a window just shown paints a moment later, and on a loaded
// machine many moments: each look costs two ImageMagick runs, so the limit is generous).
export async function screenshotWindow(windowId, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const file = join(ARTIFACTS, `${name}.png`);
  await waitFor(
    () => {
      execFileSync('import', ['-window', String(windowId), file], { stdio: 'ignore' });
      const spread = execFileSync('convert', [file, '-crop', '+0+30', '+repage', '-format', '%[fx:standard_deviation]', 'info:'], {
        encoding: 'utf8',
      });
      return Number(spread) > 0.01;
    },
    { timeout: 20000, interval: 250, what: `a painted window for ${name}` },
  );
  return file;
}

// ---------------------------------------------------------------- what a page shows

export async function pageText(page) {
  return page.evaluate(() => document.body.innerText);
}

export async function waitForText(page, text, { timeout = 15000, what } = {}) {
  const wanted = Array.isArray(text) ? text : [text];
  return waitFor(
    async () => {
      const shown = await pageText(page);
      return wanted.every((w) => (w instanceof RegExp ? w.test(shown) : shown.includes(w))) ? shown : null;
    },
    { timeout, what: what ?? `the text ${wanted.map(String).join(' + ')}` },
  );
}

export async function waitForNoText(page, text, { timeout = 15000 } = {}) {
  return waitFor(async () => !(await pageText(page)).includes(text), { timeout, what: `"${text}" to go` });
}

const xpathText = (text) => (text.includes('"') ? `'${text}'` : `"${text}"`);

// The first shown button whose visible text is `name` (and that is enabled, unless told otherwise).
export async function button(page, name, { timeout = 10000, enabled = true } = {}) {
  return waitFor(
    async () => {
      const found = await page.$x(`//button[normalize-space(.)=${xpathText(name)}]`);
      for (const handle of found) {
        const usable = await handle.evaluate(
          (b, wantEnabled) => b.offsetParent !== null && (!wantEnabled || !b.disabled),
          enabled,
        );
        if (usable) return handle;
      }
      return null;
    },
    { timeout, what: `the button "${name}"${enabled ? ' enabled' : ''}` },
  );
}

export async function press(page, name, options) {
  const handle = await button(page, name, options);
  await handle.click();
  return handle;
}

export async function buttonState(page, name) {
  const found = await page.$x(`//button[normalize-space(.)=${xpathText(name)}]`);
  if (!found.length) return null;
  return found[0].evaluate((b) => ({ disabled: b.disabled, title: b.title }));
}

// The form control that a label with this text names (wrapping label or label[for], else an
// aria-label or placeholder), inside the card titled `within` when given.
export async function control(page, labelText, { timeout = 10000, within } = {}) {
  return waitFor(
    async () => {
      const handle = await page.evaluateHandle(
        (text, card) => {
          const scope = card ? document.querySelector(`section[aria-label="${card}"]`) : document;
          if (!scope) return null;
          for (const label of scope.querySelectorAll('label')) {
            const c = label.control;
            if (!c) continue;
            // A label that wraps a drop-down also holds the options' texts.
            const own = c.tagName === 'SELECT' && label.contains(c) ? label.textContent.replace(c.textContent, '') : label.textContent;
            if (own.trim() === text) return c;
          }
          for (const el of scope.querySelectorAll('input, select, textarea')) {
            if (el.getAttribute('aria-label') === text || el.getAttribute('placeholder') === text) return el;
          }
          return null;
        },
        labelText,
        within ?? null,
      );
      return handle.asElement() ?? null;
    },
    { timeout, what: `the control "${labelText}"${within ? ` in ${within}` : ''}` },
  );
}

export async function isChecked(page, labelText, options) {
  const el = await control(page, labelText, options);
  return el.evaluate((e) => e.checked);
}

export async function setChecked(page, labelText, on, options) {
  const el = await control(page, labelText, options);
  if ((await el.evaluate((e) => e.checked)) !== on) await el.click();
  await waitFor(async () => (await el.evaluate((e) => e.checked)) === on, {
    timeout: 5000,
    what: `"${labelText}" to be ${on ? 'ticked' : 'clear'}`,
  });
}

export async function typeInto(page, labelText, text, options) {
  const el = await control(page, labelText, options);
  await el.click({ clickCount: 3 });
  await page.keyboard.press('Backspace');
  await el.type(text);
  return el;
}

// Chooses the option whose visible text is `optionText` in the drop-down named `labelText`.
export async function chooseOption(page, labelText, optionText, options) {
  const el = await control(page, labelText, options);
  const value = await el.evaluate((select, text) => [...select.options].find((o) => o.text === text)?.value, optionText);
  if (value === undefined) throw new Error(`no option "${optionText}" in ${labelText}`);
  await el.focus();
  await el.select(value);
  return el;
}

export async function selectedOption(page, labelText, options) {
  const el = await control(page, labelText, options);
  return el.evaluate((select) => select.options[select.selectedIndex]?.text);
}

// The file types that the Settings screen shows as enabled, in order.
export async function enabledFileTypes(page) {
  return page.$$eval('section[aria-label="Watched file types"] label', (labels) =>
    labels.filter((l) => l.querySelector('input[type="checkbox"]:checked')).map((l) => l.textContent.trim()),
  );
}

// Waits until the Settings screen shows the file types it read from the service (the stand-in's
// own include .jpeg) and gives them. The types offered to enable list every type from the
// start, so that a text on the screen does not tell that the read has come back.
export async function fileTypesShown(page) {
  return waitFor(
    async () => {
      const types = await enabledFileTypes(page);
      return types.includes('.jpeg') && types;
    },
    { what: 'the enabled file types' },
  );
}

// The Queue screen's tabs as shown: caption → {count, selected}.
export async function queueTabs(page) {
  return page.evaluate(() => {
    const tabs = {};
    for (const tab of document.querySelectorAll('[role="tab"]')) {
      const badge = tab.querySelector('span');
      const caption = tab.textContent.slice(0, tab.textContent.length - badge.textContent.length).trim();
      tabs[caption] = { count: Number(badge.textContent), selected: tab.getAttribute('aria-selected') === 'true' };
    }
    return tabs;
  });
}

// The Queue table's rows as shown: [{path, status, error?}].
export async function queueTable(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('table tbody tr')]
      .filter((tr) => tr.querySelector('code'))
      .map((tr) => {
        const [pill, error] = tr.cells[1].children;
        return { path: tr.querySelector('code').textContent, status: pill.textContent, ...(error ? { error: error.textContent } : {}) };
      }),
  );
}

export async function selectTab(page, caption) {
  const tab = await waitFor(
    async () => {
      for (const handle of await page.$$('[role="tab"]')) {
        const own = await handle.evaluate((b) => b.firstChild.textContent.trim());
        if (own === caption) return handle;
      }
      return null;
    },
    { what: `the tab ${caption}` },
  );
  await tab.click();
  await waitFor(async () => (await queueTabs(page))[caption]?.selected, { what: `the tab ${caption} selected` });
}

// ---------------------------------------------------------------- what the pages hear

export const invoke = (page, cmd, payload = {}) =>
  page.evaluate(
    (c, p) =>
      window.__webshell_ipc.invoke(c, p).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error }),
      ),
    cmd,
    payload,
  );

// A call that the shell answers after everything the page asked of it before, and after what
// the shell did on its own before the call arrived: once it is answered, what came earlier (a
// window shown, an event sent, a child started) has happened and reached the display.
export async function shellCaughtUp(page) {
  const answer = await invoke(page, 'plugin:app|version');
  if (!answer.ok) throw new Error(`the shell did not answer the marker call: ${answer.error}`);
}

// The page has handled what reached it before: a marker call answered by the shell, then two
// frames drawn, by which time a screen change that an earlier event set off is on the page.
export async function pageCaughtUp(page) {
  await shellCaughtUp(page);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// The shown screen's title: the page heading, or the dialog heading of the feedback screen.
export const screenTitle = (page) =>
  page.evaluate(() => (document.querySelector('h1') ?? document.querySelector('h2'))?.textContent ?? null);

// Records every `nav` event the page receives in window.__test_navs.
export async function recordNav(page) {
  await page.evaluate(async () => {
    window.__test_navs = [];
    const ipc = window.__webshell_ipc;
    const handler = ipc.addHandler((payload) => window.__test_navs.push(payload));
    await ipc.invoke('plugin:event|listen', { event: 'nav', handler });
  });
  return () => page.evaluate(() => window.__test_navs.map((e) => (e && typeof e === 'object' && 'payload' in e ? e.payload : e)));
}

// ---------------------------------------------------------------- sign-in

export async function signIn(program, email, password, { screenshot } = {}) {
  await handedOver(program);
  const page = await program.page('index.html');
  await waitForText(page, 'Log in', { what: 'the sign-in screen' });
  if (screenshot) await screenshotWindow((await mainWindow(program)).id, screenshot);
  await typeInto(page, 'Email', email);
  await typeInto(page, 'Password', password);
  await press(page, 'Log in');
  await waitForText(page, ['Profile', email], { timeout: 15000, what: 'the Account screen after sign-in' });
  return page;
}

// ---------------------------------------------------------------- the stand-in and its files

export async function healthy() {
  try {
    const reply = await fetch(`${SERVICE}/health`, { signal: AbortSignal.timeout(2000) });
    return reply.ok;
  } catch {
    return false;
  }
}

export async function service(path, { method = 'GET', body } = {}) {
  const response = await fetch(`${SERVICE}${path}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    // not JSON
  }
  return { status: response.status, json, text };
}

export async function queueRows(status, limit = 1000) {
  const reply = await service(`/queue?status=${status}&limit=${limit}&offset=0&order=oldest`);
  return reply.json?.rows ?? [];
}

export async function waitForDone(count, { timeout = 30000 } = {}) {
  return waitFor(async () => (await queueRows('done')).length >= count, { timeout, what: `${count} files done` });
}

// A stand-in of this home started by the test, not by the program.
export function startBackend(home, env = {}) {
  const child = spawn(BACKEND, [], {
    env: { ...process.env, QUILLORANT_DATA_DIR: join(home, 'backend'), ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const ready = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d.toString();
      if (out.includes('listening on')) resolve(child);
    });
    child.on('exit', (code) => reject(new Error(`quillorant-backend ended with ${code}: ${out}`)));
  });
  return { child, ready };
}

// A program started against this home with scans every 200 ms, so uploads follow at once.
export function startFast(home, env = {}) {
  return startProgram({ home, env: { QL_BACKEND_SCAN_MS: '200', ...env } });
}

// Writes a tree of files: {relative path: content (string or Buffer)}.
export function writeTree(root, files) {
  for (const [rel, content] of Object.entries(files)) {
    const file = join(root, rel);
    mkdirSync(join(file, '..'), { recursive: true });
    writeFileSync(file, content);
  }
}

// Every file below `root`, as relative paths, sorted.
export function listFiles(root) {
  const out = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else out.push(relative(root, full));
    }
  };
  walk(root);
  return out.sort();
}

export function sameBytes(a, b) {
  return statSync(a).size === statSync(b).size && readFileSync(a).equals(readFileSync(b));
}

// A deterministic byte pattern, different for each seed.
export function bytes(size, seed) {
  const buf = Buffer.alloc(size);
  let x = (seed * 2654435761) >>> 0 || 1;
  for (let i = 0; i < size; i += 1) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    buf[i] = x & 0xff;
  }
  return buf;
}

// ---------------------------------------------------------------- alerts

// Alert texts that the page hands to the window shell's message box, kept for the test to read;
// the box itself still shows, and `dismissAlert` closes it as the user would.
export async function watchAlerts(page) {
  await page.evaluate(() => {
    if (window.__e2e_alerts) return;
    window.__e2e_alerts = [];
    const show = window.alert;
    window.alert = (message) => {
      window.__e2e_alerts.push(String(message));
      show(message);
    };
  });
}

export async function alerts(page) {
  return page.evaluate(() => window.__e2e_alerts ?? []);
}

// The window shell's message box (alert or confirm) of the program, answered with Return (OK).
const isMessageBox = (w) => w.name === 'Quillorant' && w.width > 100 && w.width < 1200 && w.height >= 80 && w.height < 400;

export async function answerMessageBox(program) {
  const box = await waitFor(() => visibleWindows(program.child.pid).find(isMessageBox), { timeout: 5000, what: 'the message box' });
  xdo(['windowfocus', '--sync', box.id]);
  xdo(['key', 'Return']);
  await waitFor(() => !visibleWindows(program.child.pid).some((w) => w.id === box.id), { timeout: 5000, what: 'the message box to close' });
}

// Waits for the alert that shows `text` and closes its box.
export async function dismissAlert(program, page, text) {
  await waitFor(async () => (await alerts(page)).includes(text), { timeout: 10000, what: `the alert "${text}"` });
  await answerMessageBox(program);
  await page.evaluate((t) => {
    const list = window.__e2e_alerts;
    list.splice(list.indexOf(t), 1);
  }, text);
}

const WATCHED_DESTINATION = 'You can’t restore into a folder that is being backed up.';

// "Restore to…", then `folder` picked, until the screen shows it as the destination. On a busy
// display the keys typed into the picker can be lost, and its Return then takes the folder it
// opened in, which may be one the screen refuses: the alert is closed and the pick made again.
export async function chooseRestoreFolder(program, page, folder) {
  for (let attempt = 1; ; attempt++) {
    await press(page, 'Restore to…');
    await pickFolder(program, folder);
    try {
      await waitForText(page, `→ ${folder}`, { timeout: 5000 });
      return;
    } catch (error) {
      if (attempt >= 3) throw error;
      if (visibleWindows(program.child.pid).some(isMessageBox)) await answerMessageBox(program);
      await page.evaluate((refused) => {
        const list = window.__e2e_alerts;
        if (list) list.splice(0, list.length, ...list.filter((text) => !text.startsWith(refused)));
      }, WATCHED_DESTINATION);
    }
  }
}

// ---------------------------------------------------------------- the Restore screen's tree

async function folderRow(page, name) {
  return waitFor(async () => {
    const found = await page.$x(
      `//div[@data-testid="cloud-tree-box"]//button[substring(normalize-space(.), string-length(normalize-space(.)) - string-length(${xpathText(name)}) + 1) = ${xpathText(name)}]`,
    );
    return found[0] ?? null;
  }, { timeout: 15000, what: `the folder ${name} in the cloud tree` });
}

export async function openFolder(page, name) {
  const toggle = await folderRow(page, name);
  if ((await toggle.evaluate((b) => b.getAttribute('aria-expanded'))) !== 'true') await toggle.click();
}

// Clicks the "Select" label of a folder row in the cloud tree.
export async function tickFolder(page, name) {
  const toggle = await folderRow(page, name);
  const label = await toggle.evaluateHandle((b) => b.parentElement.querySelector('label'));
  await label.asElement().click();
}

// Clicks the radio button's label until the choice is taken: a screen still loading may move the
// label between the lookup and the click.
export async function chooseRadio(page, text) {
  await waitFor(
    async () => {
      const [label] = await page.$x(`//label[normalize-space(.)=${xpathText(text)}]`);
      if (!label) return false;
      if (!(await label.evaluate((l) => l.control?.checked === true))) await label.click();
      return label.evaluate((l) => l.control?.checked === true);
    },
    { timeout: 10000, interval: 200, what: `the radio button "${text}" chosen` },
  );
}

// Plans the current selection, opens the confirm box, says "Yes, restore" and gives the confirm text.
export async function planAndStart(page) {
  await press(page, 'Plan');
  await waitForText(page, 'Files in plan:');
  await waitFor(async () => !(await pageText(page)).includes('Planning…'), { what: 'the plan' });
  await press(page, 'Start Restore');
  const shown = await waitForText(page, 'Confirm restore of ');
  const confirm = shown.split('\n').find((l) => l.includes('Confirm restore of '));
  await press(page, 'Yes, restore');
  return confirm;
}

// Restores the selection into `folder`, made first when it is missing (with the folders above it):
// picks it as the destination, takes the conflict choice when one is given, plans and starts.
// Gives the confirm text.
export async function restoreInto(program, page, folder, choice = null) {
  mkdirSync(folder, { recursive: true });
  await chooseRestoreFolder(program, page, folder);
  if (choice) await chooseRadio(page, choice);
  return planAndStart(page);
}

// The number of files the progress card counts as restored, from its line "Overall: … (n/m)".
export async function restoredCount(page) {
  const m = (await pageText(page)).match(/Overall: \d+% • .*\((\d+)\/\d+\)/);
  return m ? Number(m[1]) : 0;
}

// Waits, from inside the page, until the progress card counts `count` files restored: a check
// at every change of the page, so that the test can act on a run of small files midway.
export async function waitForRestored(page, count, { timeout = 30000 } = {}) {
  await page.waitForFunction(
    (wanted) => {
      const m = document.body.innerText.match(/Overall: \d+% • .*\((\d+)\/\d+\)/);
      return m !== null && Number(m[1]) >= wanted;
    },
    { polling: 'mutation', timeout },
    count,
  );
}

// The counts of the progress card's summary line.
export async function summaryCounts(page) {
  const m = (await pageText(page)).match(/Created: (\d+) • Renamed: (\d+) • Skipped: (\d+) • Failed: (\d+)/);
  if (!m) throw new Error('no summary shown');
  const [created, renamed, skipped, failed] = m.slice(1).map(Number);
  return { created, renamed, skipped, failed };
}

// Keeps the bodies of the page's job finish reports (POST /restore/finish) for the test to read.
export async function watchFinishReports(page) {
  await page.evaluate(() => {
    if (window.__e2e_finish) return;
    window.__e2e_finish = [];
    const send = window.fetch;
    window.fetch = (input, init) => {
      if (String(input).endsWith('/restore/finish')) window.__e2e_finish.push(String(init?.body ?? ''));
      return send(input, init);
    };
  });
}

export async function finishReports(page) {
  return page.evaluate(() => window.__e2e_finish ?? []);
}

export async function waitForRunEnd(page, state, { timeout = 60000 } = {}) {
  return waitForText(page, `State: ${state}`, { timeout, what: `the run to end ${state}` });
}

// File › Quit, as the user ends the program; waits for its exit.
export async function quit(program) {
  await chooseMenu(program, 'File', 'Quit');
  const code = await Promise.race([program.exited, sleep(15000).then(() => 'still running')]);
  if (code !== 0) throw new Error(`the program ended with ${code} after File › Quit`);
}

// ---------------------------------------------------------------- a misbehaving local service

// The local service as the pages meet it on 127.0.0.1:8001, with a `mode` that can change at
// any time: 'pass' forwards every request to a stand-in of `home` on port 8002; '500' answers
// each request with status 500 and a JSON body; 'garbage' with a 200 that is not JSON; 'silent'
// never answers (the requests held are dropped when the mode changes); 'refuse' drops each
// connection at once, as a service that is gone. Preflights pass in '500' and 'garbage'.
// Started before the program, it is found running and the program starts no sidecar.
// `downloadDelayMs` holds each restore download back for that long, so that a run lasts.
// `answer(req)` may give {status, body} for a request the test answers itself in 'pass' mode.
// `delayMs(req)` holds a request back for that long before it is forwarded: a slow service.
// `hold(path => boolean, { stallAfter })` holds the next download of a file it accepts: until
// `release()`, the request waits, or (with `stallAfter`) its body stops after that many bytes;
// `arrived` settles when the request has come and its hold begun.
export async function faultService(t, { mode = 'pass', home, downloadDelayMs = 0, answer, delayMs = () => 0 } = {}) {
  const { createServer, request } = await import('node:http');
  if (home) {
    const backend = startBackend(home, { QL_BACKEND_PORT: '8002', QL_BACKEND_SCAN_MS: '200' });
    t.defer(() => backend.child.kill('SIGKILL'));
    await backend.ready;
  }
  const cors = {
    'Access-Control-Allow-Origin': 'webshell://localhost',
    'Access-Control-Allow-Methods': 'GET, POST, DELETE, OPTIONS',
    'Access-Control-Allow-Headers': 'Content-Type',
  };
  const sockets = new Set();
  let held = [];
  const holds = [];
  const fake = {
    faults: [],
    downloads: [],
    mode,
    setMode(next) {
      fake.mode = next;
      for (const socket of held) socket.destroy();
      held = [];
    },
    hold(accepts, { stallAfter } = {}) {
      const hold = { accepts, stallAfter };
      hold.arrived = new Promise((resolve) => (hold.arrive = resolve));
      hold.released = new Promise((resolve) => (hold.release = resolve));
      holds.push(hold);
      return { arrived: hold.arrived, release: () => hold.release() };
    },
  };
  // Sends `answer` on: its first `stallAfter` bytes at once, the rest once `released`.
  const pipeHeld = (answer, res, { stallAfter, released }) => {
    let sent = 0;
    let stalled = false;
    const onData = (chunk) => {
      const room = stallAfter - sent;
      if (chunk.length <= room) {
        sent += chunk.length;
        res.write(chunk);
        return;
      }
      stalled = true;
      answer.off('data', onData);
      answer.pause();
      if (room > 0) res.write(chunk.subarray(0, room));
      released.then(() => {
        res.write(chunk.subarray(room));
        answer.pipe(res);
      });
    };
    answer.on('data', onData);
    answer.on('end', () => {
      if (!stalled) res.end();
    });
  };
  const server = createServer((req, res) => {
    const own = fake.mode === 'pass' ? answer?.(req) : null;
    if (own) {
      res.writeHead(own.status, { ...cors, 'Content-Type': 'application/json' }).end(own.body);
      return;
    }
    if (fake.mode === 'pass') {
      const download = req.url.startsWith('/restore/download')
        ? new URL(req.url, 'http://127.0.0.1').searchParams.get('path')
        : null;
      if (download !== null) fake.downloads.push(download);
      const hold = download === null ? undefined : holds.find((h) => !h.taken && h.accepts(download));
      if (hold) hold.taken = true;
      const forward = () => {
        const upstream = request(
          { host: '127.0.0.1', port: 8002, method: req.method, path: req.url, headers: { ...req.headers, host: '127.0.0.1:8002' } },
          (answer) => {
            res.writeHead(answer.statusCode, answer.headers);
            if (hold?.stallAfter !== undefined) pipeHeld(answer, res, hold);
            else answer.pipe(res);
          },
        );
        // The stand-in gone: the page sees the connection drop, as it would without the proxy.
        upstream.on('error', () => req.socket.destroy());
        req.pipe(upstream);
      };
      if (hold) {
        hold.arrive();
        if (hold.stallAfter === undefined) {
          req.pause();
          hold.released.then(forward);
        } else {
          forward();
        }
      } else if (downloadDelayMs && download !== null) {
        req.pause();
        setTimeout(forward, downloadDelayMs);
      } else if (delayMs(req) > 0) {
        req.pause();
        setTimeout(forward, delayMs(req));
      } else {
        forward();
      }
      return;
    }
    fake.faults.push(`${req.method} ${req.url}`);
    if (fake.mode === 'silent') {
      held.push(req.socket);
    } else if (fake.mode === 'refuse') {
      req.socket.resetAndDestroy();
    } else if (req.method === 'OPTIONS') {
      res.writeHead(204, cors).end();
    } else if (fake.mode === '500') {
      res.writeHead(500, { ...cors, 'Content-Type': 'application/json' }).end('{"detail":"service broke"}');
    } else {
      res.writeHead(200, { ...cors, 'Content-Type': 'text/html' }).end('<html>not json at all</html>');
    }
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  t.defer(async () => {
    for (const socket of sockets) socket.destroy();
    await new Promise((resolve) => server.close(resolve));
  });
  await waitFor(
    () =>
      new Promise((resolve) => {
        server.once('error', () => resolve(false));
        server.listen(8001, '127.0.0.1', () => resolve(true));
      }),
    { timeout: 5000, interval: 250, what: 'port 8001 for the fault service' },
  );
  return fake;
}
