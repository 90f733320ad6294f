// What the program's web engine spends in its renderer processes: CPU time and private memory,
// read from /proc, and the page's own DevTools session to drive it.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { sleep } from '../../tests/e2e/lib/program.mjs';

const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

// Puppeteer's network domain makes the engine copy every response out to the debugger; a user's
// program runs without it.
export async function devtools(page) {
  const session = typeof page._client === 'function' ? page._client() : page._client;
  await session.send('Network.disable');
  return session;
}

function cmdline(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8');
  } catch {
    return '';
  }
}

function parent(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(text.slice(text.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return 0;
  }
}

// A renderer forked by the web engine's zygote keeps the zygote's command line: it is told by
// its parent.
function renderers(program) {
  return program.descendants().filter((pid) => cmdline(pid).includes('--type=renderer') || cmdline(parent(pid)).includes('--type=zygote'));
}

function cpuTicks(statFile) {
  try {
    const text = readFileSync(statFile, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0; // gone
  }
}

// User and system time of every renderer of the program so far, in milliseconds: of all their
// threads, and of their main threads alone (where the page's script, style and layout run).
export function rendererCpuMs(program) {
  let all = 0;
  let main = 0;
  for (const pid of renderers(program)) {
    all += cpuTicks(`/proc/${pid}/stat`);
    main += cpuTicks(`/proc/${pid}/task/${pid}/stat`);
  }
  return { all: (all * 1000) / TICKS_PER_SECOND, main: (main * 1000) / TICKS_PER_SECOND };
}

// The renderers' private memory and the page's JS heap in bytes, after full collections.
export async function rendererMemory(program, session) {
  for (let i = 0; i < 2; i++) {
    await session.send('HeapProfiler.collectGarbage');
    await sleep(500);
  }
  let bytes = 0;
  for (const pid of renderers(program)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      for (const m of rollup.matchAll(/^Private_(?:Clean|Dirty):\s+(\d+) kB/gm)) bytes += Number(m[1]) * 1024;
    } catch {
      // gone
    }
  }
  const heap = await session.send('Runtime.getHeapUsage');
  return { private: bytes, heap: heap.usedSize };
}
