// Starts the real program under the test's display and reaches its pages over the DevTools port.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import net from 'node:net';
import puppeteer from 'puppeteer-core';

export const ROOT = resolve(new URL('../../..', import.meta.url).pathname);
export const BUILD = process.env.QL_BUILD_DIR ?? join(ROOT, 'build');
export const PROGRAM = join(BUILD, 'bin', 'quillorant');
export const BACKEND = join(BUILD, 'bin', 'quillorant-backend');
export const ARTIFACTS = process.env.QL_E2E_ARTIFACTS ?? join(ROOT, "tests", "e2e", "artifacts");

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
    server.on('error', reject);
  });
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

// Adds an account to the stand-in of this home and gives its password.
export function addUser(home, email, name, password) {
  const out = execFileSync(BACKEND, ['add-user', '--email', email, '--name', name], {
    input: `${password}\n`,
    env: { ...process.env, QUILLORANT_DATA_DIR: join(home, 'backend') },
  });
  return out.toString();
}

export class Program {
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
    child.stdout.on('data', (d) => (this.stdout += d.toString()));
    child.stderr.on('data', (d) => (this.stderr += d.toString()));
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
