// Native windows as the user sees them, read with xdotool / xwininfo, and screenshots.
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { ARTIFACTS } from './program.mjs';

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

export function key(windowId, combo) {
  run('xdotool', ['windowactivate', '--sync', windowId]);
  run('xdotool', ['key', '--window', windowId, combo]);
}

export function screenshot(name) {
  const file = join(ARTIFACTS, `${name}.png`);
  mkdirSync(dirname(file), { recursive: true });
  run('import', ['-window', 'root', file]);
  return file;
}
