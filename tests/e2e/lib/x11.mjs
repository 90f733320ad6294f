// Native windows as the user sees them, read with xdotool / xwininfo, keys sent to them, the
// tray's panel, what a window manager would do on a display that runs none, and screenshots.
import { execFileSync, spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { existsSync, mkdirSync } from 'node:fs';
import { ARTIFACTS, waitFor } from './program.mjs';

const XCLIENT = new URL('./xclient.py', import.meta.url).pathname;
// The X helper runs on the system's Python where there is one: a version manager's shim in front
// of python3 costs 0.4 s a start here, and seconds on a busy machine.
const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

// Runs the X helper (xclient.py) with `args` and waits for it to end.
export function xclient(...args) {
  execFileSync(PYTHON, [XCLIENT, ...args]);
}

function run(cmd, args) {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return '';
  }
}

// Visible top-level windows of a process: [{id, name, width, height}].
export function visibleWindows(pid) {
  const ids = run('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(pid), '--name', '.*'])
    .split('\n')
    .filter(Boolean);
  return ids.map((id) => {
    const info = run('xwininfo', ['-id', id]);
    const num = (label) => Number((info.match(new RegExp(`${label}:\\s+(-?\\d+)`)) ?? [])[1] ?? 0);
    const name = (info.match(/xwininfo: Window id: \S+ "(.*)"/) ?? [])[1] ?? '';
    return { id, name, width: num('Width'), height: num('Height'), mapped: /IsViewable/.test(info) };
  });
}

export function activeWindowName() {
  return run('xdotool', ['getactivewindow', 'getwindowname']);
}


export function screenshot(name) {
  const file = join(ARTIFACTS, `${name}.png`);
  mkdirSync(dirname(file), { recursive: true });
  run('import', ['-window', 'root', file]);
  return file;
}

// The visible splash window (480 × 340, a menu bar may add to its height), or null.
export function splashWindow(pid) {
  return visibleWindows(pid).find((w) => w.width === 480) ?? null;
}

export function windowExists(id) {
  return run('xwininfo', ['-id', String(id)]).includes('Window id');
}

// The state a window asks the window manager for in its WM_HINTS: 'Iconic' once minimized,
// 'Normal' once shown again; null before either.
export function requestedState(id) {
  return (run('xprop', ['-id', String(id), 'WM_HINTS']).match(/Initial state is (\w+) State/) ?? [])[1] ?? null;
}

const panels = () => run('xdotool', ['search', '--classname', 'panel']).split('\n').filter(Boolean);

// Moves the keyboard focus off the program, to the tray's panel.
export function focusElsewhere() {
  execFileSync('xdotool', ['windowfocus', '--sync', panels()[0]]);
}

export function focusedWindow() {
  return run('xdotool', ['getwindowfocus']);
}

// The program's icon in trayer's panel, or null.
export function trayIcon(pid) {
  for (const panel of panels()) {
    const tree = run('xwininfo', ['-tree', '-id', panel]);
    for (const [, hex] of tree.matchAll(/^\s+(0x[0-9a-f]+) /gm)) {
      const id = String(Number(hex));
      if (run('xdotool', ['getwindowpid', id]) === String(pid)) return id;
    }
  }
  return null;
}

// Keys through the X test extension, to whatever holds the keyboard (an open menu grabs it).
export function keys(...combos) {
  execFileSync('xdotool', ['key', ...combos]);
}

// Gives a window the keyboard as a click into it would, then sends a key combination.
export function keyToWindow(id, combo) {
  execFileSync('xdotool', ['windowfocus', '--sync', String(id)]);
  keys(combo);
}

// Asks a window to close, as its title bar's close button does through a window manager.
export function requestClose(id) {
  xclient('close', String(id));
}

// Holds `text` in the clipboard, as the program it was copied from would, until stop():
// {pastes(): how many times a program has taken it, stop()}.
export async function offerClipboard(text) {
  const proc = spawn(PYTHON, [XCLIENT, 'offer', '60'], { stdio: ['pipe', 'pipe', 'ignore'] });
  proc.stdin.end(text);
  let out = '';
  proc.stdout.on('data', (d) => (out += d.toString()));
  await waitFor(() => out.startsWith('ready'), { timeout: 5000, what: 'the clipboard to hold the text' });
  return {
    pastes: () => out.split('\n').filter((l) => l === 'pasted').length,
    stop: () => proc.kill(),
  };
}

// Records the requests that programs send to the window manager (none runs here) for `seconds`:
// {requests(), stop()}; each request as {type, window, data}.
export async function watchWindowManagerRequests(seconds) {
  const proc = spawn(PYTHON, [XCLIENT, 'watch', String(seconds)], { stdio: ['ignore', 'pipe', 'ignore'] });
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
