// Starts the real program under the test's display and reaches its pages over the DevTools port.
import { spawn, execFileSync } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  linkSync,
  mkdtempSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import net from 'node:net';
import puppeteer from 'puppeteer-core';

export const ROOT = resolve(new URL('../../..', import.meta.url).pathname);
export const BUILD = process.env.QL_BUILD_DIR ?? join(ROOT, 'build');
export const PROGRAM = join(BUILD, 'bin', 'quillorant');
export const BACKEND = join(BUILD, 'bin', 'quillorant-backend');
export const ARTIFACTS = process.env.QL_E2E_ARTIFACTS ?? join(ROOT, "tests", "e2e", "artifacts");

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The first port of the range the system hands out to sockets that ask for any port.
function ephemeralStart() {
  try {
    return Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || 32768;
  } catch {
    return 32768;
  }
}

function listensOn(port) {
  return new Promise((resolveFree) => {
    const server = net.createServer();
    server.once('error', () => resolveFree(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolveFree(true)));
  });
}

// A free port for the web engine's DevTools, below the range of ports handed out to any-port
// listeners: one from that range, free when picked, could be handed to one of the program's
// own listeners (its byte socket) before the web engine binds it.
async function freePort() {
  const high = ephemeralStart();
  const low = Math.max(1024, high - 12000);
  for (let tries = 0; tries < 200; tries += 1) {
    const port = low + Math.floor(Math.random() * (high - low));
    if (await listensOn(port)) return port;
  }
  throw new Error(`no free port between ${low} and ${high}`);
}

// Polls `probe` until it gives a truthy value or the time is up.
export async function waitFor(probe, { timeout = 15000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}`);
}

// A fresh home for one run: data folders of the stand-in and of the web view.
export function makeHome(name) {
  const dir = mkdtempSync(join(tmpdir(), `ql-e2e-${name}-`));
  mkdirSync(join(dir, 'backend'), { recursive: true });
  mkdirSync(join(dir, 'webview'), { recursive: true });
  return dir;
}

export function removeHome(dir) {
  rmSync(dir, { recursive: true, force: true });
}

// A fresh home that goes with the test `t`.
export function freshHome(t, name) {
  const dir = makeHome(name);
  t.defer(() => removeHome(dir));
  return dir;
}

// Adds an account to the stand-in of this home and gives its password.
export function addUser(home, email, name, password) {
  const out = execFileSync(BACKEND, ['add-user', '--email', email, '--name', name], {
    input: `${password}\n`,
    env: { ...process.env, QUILLORANT_DATA_DIR: join(home, 'backend') },
  });
  return out.toString();
}

class Program {
  constructor(child, port, home) {
    this.child = child;
    this.port = port;
    this.home = home;
    this.stdout = '';
    this.stderr = '';
    this.exitCode = undefined;
    this.exited = new Promise((resolveExit) => {
      child.on('exit', (code, signal) => {
        this.exitCode = code ?? signal;
        resolveExit(this.exitCode);
      });
      // A program that cannot be started (missing, or being rebuilt) fails its test, not the run.
      child.on('error', (error) => {
        this.stderr += `${error.message}\n`;
        if (this.exitCode === undefined) this.exitCode = error.code ?? 'error';
        resolveExit(this.exitCode);
      });
    });
    // When each piece of output arrived, for the log of a failed test.
    this.startedAt = Date.now();
    this.heard = [];
    const hear = (stream) => (d) => {
      const text = d.toString();
      this[stream] += text;
      this.heard.push({ ms: Date.now() - this.startedAt, stream, text });
    };
    child.stdout.on('data', hear('stdout'));
    child.stderr.on('data', hear('stderr'));
  }

  // The last `count` lines the program wrote, each with the second it arrived and its stream.
  lastLines(count) {
    const lines = this.heard.flatMap(({ ms, stream, text }) =>
      text
        .split('\n')
        .filter((line) => line.trim())
        .map((line) => `${(ms / 1000).toFixed(1).padStart(6)} s ${stream === 'stderr' ? 'err' : 'out'}  ${line}`),
    );
    return lines.slice(-count);
  }

  debugLines() {
    return this.stdout.split('\n').filter((l) => l.startsWith('[ql-debug] '));
  }

  async browser() {
    if (!this._browser) {
      const browserURL = `http://127.0.0.1:${this.port}`;
      this._browser = await waitFor(() => puppeteer.connect({ browserURL, defaultViewport: null }), {
        timeout: 20000,
        what: 'the DevTools port',
      });
    }
    return this._browser;
  }

  // Lets go of DevTools: the engine does more for every request of a page that has it attached.
  // The next call that needs it connects again.
  detach() {
    if (this._browser) this._browser.disconnect();
    this._browser = null;
  }

  // The page whose address ends with `file` ("index.html" for main, "splash.html").
  async page(file, { timeout = 20000 } = {}) {
    const browser = await this.browser();
    return waitFor(
      async () => {
        for (const target of browser.targets()) {
          if (target.type() === 'page' && new URL(target.url()).pathname.endsWith(`/${file}`)) {
            return target.page();
          }
        }
        return null;
      },
      { timeout, what: `page ${file}` },
    );
  }

  async pageGone(file, { timeout = 10000 } = {}) {
    const browser = await this.browser();
    await waitFor(
      () => !browser.targets().some((t) => t.type() === 'page' && t.url().endsWith(`/${file}`)),
      { timeout, what: `page ${file} to close` },
    );
  }

  // Every process below the program (its sidecar and what that started), deepest last.
  descendants() {
    const found = [];
    const walk = (pid) => {
      let out = '';
      try {
        out = execFileSync('ps', ['-o', 'pid=', '--ppid', String(pid)], { encoding: 'utf8' });
      } catch {
        return;
      }
      for (const child of out.split('\n').map((l) => Number(l.trim())).filter(Boolean)) {
        found.push(child);
        walk(child);
      }
    };
    walk(this.child.pid);
    return found;
  }

  async stop() {
    if (this._browser) this._browser.disconnect();
    if (this.exitCode === undefined) {
      const below = this.descendants();
      this.child.kill('SIGKILL');
      await this.exited;
      for (const pid of below) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
    }
  }
}

// Starts the program with a DevTools port. `env` adds to the environment; `program` runs another
// copy of the executable (one with its own sidecar next to it).
export async function startProgram({ home, args = [], env = {}, program = PROGRAM } = {}) {
  const port = await freePort();
  const child = spawn(program, args, {
    env: {
      ...process.env,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QUILLORANT_DATA_DIR: join(home, 'backend'),
      QL_WEB_PROFILE_DIR: join(home, 'webview'),
      // The program's own data folder (its record of the files it stages) is the test's too.
      XDG_DATA_HOME: join(home, 'data'),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  return new Program(child, port, home);
}

export function saveArtifact(name, content) {
  const file = join(ARTIFACTS, name);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, content);
}

// ---- processes of this run ---------------------------------------------------------------------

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
