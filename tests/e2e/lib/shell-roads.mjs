// Helpers of the start-up, navigation and exit roads: processes by program name, copies of the
// program with a sidecar of the test's choosing, the tray icon and the menu bar as a user
// reaches them, and what a window manager would do on a display that runs none.
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  linkSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { PROGRAM, sleep, waitFor } from './program.mjs';
import { visibleWindows } from './x11.mjs';

const XCLIENT = new URL('./xclient.py', import.meta.url).pathname;

// ---- processes --------------------------------------------------------------------------------

function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { state: rest[0], ppid: Number(rest[1]) };
  } catch {
    return null;
  }
}

// Whether the process runs and is not just waiting to be reaped.
export function alive(pid) {
  const s = stat(pid);
  return s !== null && s.state !== 'Z' && s.state !== 'X';
}

function programOf(pid) {
  try {
    return basename(readlinkSync(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, ''));
  } catch {
    return null;
  }
}

// Live processes of this run whose program file is called `name`: [{pid, ppid}].
export function processesNamed(name) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const pid = Number(entry);
    if (pid === process.pid || programOf(pid) !== name) continue;
    const s = stat(pid);
    if (s && s.state !== 'Z' && s.state !== 'X') found.push({ pid, ppid: s.ppid });
  }
  return found;
}

export const backends = () => processesNamed('quillorant-backend');

// The program's own quillorant-backend children.
export const sidecarsOf = (program) => backends().filter((p) => p.ppid === program.child.pid);

export function childrenOf(pid) {
  return readdirSync('/proc')
    .filter((e) => /^\d+$/.test(e))
    .map(Number)
    .filter((p) => stat(p)?.ppid === pid && alive(p));
}

export async function waitExit(program, { timeout = 15000 } = {}) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`the program did not exit within ${timeout} ms`)), timeout);
  });
  try {
    return await Promise.race([program.exited, limit]);
  } finally {
    clearTimeout(timer);
  }
}

// A folder holding a copy of the program and, next to it, a `quillorant-backend` of the test's
// making (a shell script), where the program looks for its sidecar. Removed by `remove()`.
export function programWithSidecar(script) {
  const dir = mkdtempSync(join(tmpdir(), 'ql-e2e-copy-'));
  const program = join(dir, 'quillorant');
  try {
    linkSync(PROGRAM, program);
  } catch {
    copyFileSync(PROGRAM, program);
    chmodSync(program, 0o755);
  }
  writeFileSync(join(dir, 'quillorant-backend'), `#!/bin/sh\n${script}\n`, { mode: 0o755 });
  return { dir, program, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Starts a process that runs a program file called quillorant-backend (a copy of sleep) and has a
// child of its own, as someone might have started by hand. Gives {pid, child, stop()}.
export async function outsideBackend() {
  const dir = mkdtempSync(join(tmpdir(), 'ql-e2e-outside-'));
  const fake = join(dir, 'quillorant-backend');
  copyFileSync('/bin/sleep', fake);
  chmodSync(fake, 0o755);
  const proc = spawn('/bin/sh', ['-c', `/bin/sleep 600 & exec "${fake}" 600`], { stdio: 'ignore' });
  const pid = proc.pid;
  await waitFor(() => programOf(pid) === 'quillorant-backend', { timeout: 5000, what: 'the outside process' });
  const [child] = await waitFor(() => {
    const kids = childrenOf(pid);
    return kids.length ? kids : null;
  }, { timeout: 5000, what: 'the outside process’s child' });
  return {
    pid,
    child,
    stop() {
      for (const p of [pid, child]) {
        try {
          process.kill(p, 'SIGKILL');
        } catch {
          // gone already
        }
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// ---- the local service ------------------------------------------------------------------------

export async function healthy() {
  try {
    const reply = await fetch('http://127.0.0.1:8001/health', { signal: AbortSignal.timeout(2000) });
    return reply.ok;
  } catch {
    return false;
  }
}

// ---- windows ----------------------------------------------------------------------------------

function x(cmd, args) {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return '';
  }
}

// The program's visible `main` window (the 1400 × 900 one), or null.
export function mainWindow(pid) {
  return visibleWindows(pid).find((w) => w.width >= 1200) ?? null;
}

// The visible splash window (480 × 340, a menu bar may add to its height), or null.
export function splashWindow(pid) {
  return visibleWindows(pid).find((w) => w.width === 480) ?? null;
}

export function windowExists(id) {
  return x('xwininfo', ['-id', String(id)]).includes('Window id');
}

// The state a window asks the window manager for in its WM_HINTS: 'Iconic' once minimized,
// 'Normal' once shown again; null before either.
export function requestedState(id) {
  return (x('xprop', ['-id', String(id), 'WM_HINTS']).match(/Initial state is (\w+) State/) ?? [])[1] ?? null;
}

// Moves the keyboard focus off the program, to the tray's panel.
export function focusElsewhere() {
  const panel = x('xdotool', ['search', '--classname', 'panel']).split('\n')[0];
  execFileSync('xdotool', ['windowfocus', '--sync', panel]);
}

export function focusedWindow() {
  return x('xdotool', ['getwindowfocus']);
}

// The program's icon in trayer's panel, or null.
export function trayIcon(pid) {
  for (const panel of x('xdotool', ['search', '--classname', 'panel']).split('\n').filter(Boolean)) {
    const tree = x('xwininfo', ['-tree', '-id', panel]);
    for (const [, hex] of tree.matchAll(/^\s+(0x[0-9a-f]+) /gm)) {
      const id = String(Number(hex));
      if (x('xdotool', ['getwindowpid', id]) === String(pid)) return id;
    }
  }
  return null;
}

// Small override-redirect windows of the program: its open popup menus.
function popups(pid) {
  const tray = trayIcon(pid);
  return visibleWindows(pid).filter((w) => w.id !== tray && w.width < 600 && w.height < 400 && w.width !== 480);
}

async function openPopup(pid, open) {
  const before = new Set(popups(pid).map((w) => w.id));
  open();
  return waitFor(() => popups(pid).find((w) => !before.has(w.id)), { timeout: 5000, what: 'a menu to open' });
}

// Keys through the X test extension, to whatever holds the keyboard (an open menu grabs it).
export function keys(...combos) {
  execFileSync('xdotool', ['key', '--delay', '60', ...combos]);
}

export const TRAY_ITEMS = ['open', 'quit'];

// Opens the tray icon's menu with a right click and gives the popup window.
export async function openTrayMenu(pid) {
  const icon = await waitFor(() => trayIcon(pid), { timeout: 10000, what: 'the tray icon' });
  return openPopup(pid, () => execFileSync('xdotool', ['mousemove', '--window', icon, '11', '13', 'click', '3']));
}

// Chooses `open` or `quit` in the tray menu.
export async function trayChoose(pid, item) {
  const index = TRAY_ITEMS.indexOf(item);
  if (index < 0) throw new Error(`no tray item ${item}`);
  await openTrayMenu(pid);
  keys(...Array(index + 1).fill('Down'), 'Return');
}

// The menu bar of `main`: [submenu, [item ids]] in the order it shows them.
export const MENU_BAR = [
  ['File', ['file_quit']],
  ['Manage', ['account', 'watches', 'settings']],
  ['Tools', ['queue', 'restore']],
  ['Help', ['about', 'feedback']],
];

// Opens File in main's menu bar with a click and gives the popup; null when no menu opens.
export async function openFileMenu(pid) {
  const main = await waitFor(() => mainWindow(pid), { timeout: 10000, what: 'main to be visible' });
  return openPopup(pid, () => execFileSync('xdotool', ['mousemove', '--window', main.id, '15', '9', 'click', '1']));
}

// Chooses the item `id` of main's menu bar: a click on File, then the arrow keys, as a user
// moves through the bar, and Return.
export async function menuChoose(pid, id) {
  const submenu = MENU_BAR.findIndex(([, items]) => items.includes(id));
  if (submenu < 0) throw new Error(`no menu item ${id}`);
  const position = MENU_BAR[submenu][1].indexOf(id);
  await openFileMenu(pid);
  await sleep(100);
  // Moving to another submenu highlights its first item; a submenu opened by the mouse has none.
  const moves = submenu === 0 ? ['Down'] : Array(submenu).fill('Right');
  keys(...moves, ...Array(position).fill('Down'), 'Return');
}

// Gives main the keyboard as a click into it would, then sends a key combination.
export function keyToWindow(id, combo) {
  execFileSync('xdotool', ['windowfocus', '--sync', String(id)]);
  keys(combo);
}

// Asks a window to close, as its title bar's close button does through a window manager.
export function requestClose(id) {
  execFileSync('python3', [XCLIENT, 'close', String(id)]);
}

// Records the requests that programs send to the window manager (none runs here) for `seconds`:
// {requests(), stop()}; each request as {type, window, data}.
export async function watchWindowManagerRequests(seconds) {
  const proc = spawn('python3', [XCLIENT, 'watch', String(seconds)], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  proc.stdout.on('data', (d) => (out += d.toString()));
  await waitFor(() => out.startsWith('ready'), { timeout: 5000, what: 'the window watcher' });
  return {
    requests: () =>
      out
        .split('\n')
        .slice(1)
        .filter(Boolean)
        .map((l) => {
          const [type, window, data] = l.split(' ');
          return { type, window, data: Number(data) };
        }),
    stop: () => proc.kill(),
  };
}

// ---- pages ------------------------------------------------------------------------------------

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
