import SPLASH from '../../public/splash.html?raw';
import { fakeShell } from '../test/fakeShell';
import { showOnSplash, SPLASH_PHASE_EVENT } from './splashPhase';

const LINE = 'Backend failed to start: Backend didn’t become healthy in time.';

// The splash page as the window shell loads it: its markup, then its own scripts.
function loadSplash() {
  const body = SPLASH.slice(SPLASH.indexOf('<body>') + 6, SPLASH.indexOf('</body>'));
  document.body.innerHTML = body.replace(/<script>[\s\S]*?<\/script>/g, '');
  for (const [, script] of body.matchAll(/<script>([\s\S]*?)<\/script>/g)) new Function(script)();
}

const phase = () => document.getElementById('phase')?.textContent;
// The mark under which the splash's style sheet stops its progress bar and its logo.
const stopped = () => document.body.classList.contains('failed');
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// Both pages on one shell, whose events reach every page that listens.
function sharedShell() {
  const shell = fakeShell();
  shell.answer('plugin:event|emit', (args) => {
    shell.emit(String(args.event), args.payload);
    return null;
  });
  return shell;
}

afterEach(() => {
  document.body.innerHTML = '';
  document.body.className = '';
});

describe('the failure line on the splash', () => {
  it.each([
    ['the splash listens before the line is sent', true],
    ['the line is sent before the splash listens', false],
  ])('takes the place of the phase text when %s', async (_title, splashFirst) => {
    sharedShell();
    if (splashFirst) {
      loadSplash();
      await settle();
      expect(phase()).toBe('Starting up…');
      expect(stopped()).toBe(false);
      await showOnSplash(LINE);
    } else {
      await showOnSplash(LINE);
      loadSplash();
    }
    await settle();
    expect(phase()).toBe(LINE);
    expect(stopped()).toBe(true);
    expect(document.querySelector('[role="status"]')?.contains(document.getElementById('phase'))).toBe(true);
  });

  it('ignores a payload that is no text, and a page without the shell', async () => {
    const shell = sharedShell();
    loadSplash();
    await settle();
    shell.emit(SPLASH_PHASE_EVENT, { line: LINE });
    expect(phase()).toBe('Starting up…');
    expect(stopped()).toBe(false);
    delete window.__webshell_ipc;
    expect(loadSplash).not.toThrow();
  });
});
