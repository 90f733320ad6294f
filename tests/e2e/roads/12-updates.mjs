// What the service tells the user: a newer version (banner, desktop notification, About with its
// download), notices, and feedback sent back with the last restore summary.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshHome, addUser, waitFor } from '../lib/program.mjs';
import { visibleWindows } from '../lib/x11.mjs';
import {
  control, isChecked, mainWindow, navigate, pageText, press, quit, restoreInto, screenshotWindow, service,
  signIn, startBackend, startFast, tickFolder, typeInto, waitForDone, waitForNoText, waitForRunEnd, waitForText,
  writeTree,
} from '../lib/flows.mjs';

const EMAIL = 'uma@example.com';
const PASSWORD = 'updates-pw-1';
// The page's console lines reach the program's standard error.
const CONSOLE = { QT_LOGGING_RULES: 'js.debug=true;js.info=true' };

function home(t, name) {
  const dir = freshHome(t, name);
  addUser(dir, EMAIL, 'Uma', PASSWORD);
  return dir;
}

function writeFeed(dir, feed) {
  writeFileSync(join(dir, 'backend', 'client-feed.json'), JSON.stringify(feed));
}

// The stand-in already running when the program starts (a first poll made while a sidecar is
// still starting finds nothing until the next poll, 30 minutes later).
async function serviceFirst(t, dir) {
  const backend = startBackend(dir);
  t.defer(() => backend.child.kill('SIGKILL'));
  await backend.ready;
}

// A notification shown through the tray: a small window of the program beside the tray icon.
async function trayMessage(program) {
  return waitFor(
    () => visibleWindows(program.child.pid).find((w) => w.width > 60 && w.width < 600 && w.height > 30 && w.height < 300),
    { timeout: 10000, what: 'the desktop notification' },
  );
}

const schemaVersion = (dir) =>
  execFileSync('sqlite3', [join(dir, 'backend', 'backend.sqlite3'), 'PRAGMA user_version;'], { encoding: 'utf8' }).trim();

export const tests = [
  {
    name: 'a newer version: banner, notification, About with its download; a notice card; dismissals hold after a restart',
    timeout: 90000,
    async run(t) {
      const dir = home(t, 'updates');
      // The platform word of a page whose user agent does not name Windows is "macos".
      writeFeed(dir, {
        versions: [
          { platform: 'macos', channel: 'stable', latest: '1.1.0', mandatory: false, notes: 'Faster restores', download_url: 'https://example.org/q-1.1.0.exe' },
          { platform: 'windows', channel: 'stable', latest: '9.9.9', mandatory: true, notes: 'not this one' },
        ],
      });
      await serviceFirst(t, dir);
      let program = t.track(await startFast(dir, CONSOLE));
      let page = await program.page('index.html');
      await waitForText(page, ['Update available:', 'Version 1.1.0', '– Faster restores', 'View update', 'Dismiss', 'Log in'], {
        timeout: 30000,
      });
      await trayMessage(program);
      await waitFor(() => program.stderr.includes('[updates] new update available: 1.1.0'), { what: 'the update announced' });
      assert.ok(program.stderr.includes('[updates] notification permission: granted'));
      assert.ok(!program.stderr.includes('error during version check'), 'the notification was made');

      await signIn(program, EMAIL, PASSWORD);
      await press(page, 'View update');
      await waitForText(page, ['About Quillorant', 'App Version', '1.0.0']);
      assert.ok((await pageText(page)).includes('Update available:'), 'the banner stays over About');
      await waitForText(page, `DB Schema Version\t${schemaVersion(dir)}`);
      await press(page, 'Check for updates');
      await waitForText(page, ['Latest: 1.1.0 (optional)', 'Download latest']);
      await screenshotWindow((await mainWindow(program)).id, 'readme-about');

      // Dismissed, the version stays hidden after a restart; a notice published meanwhile shows.
      await press(page, 'Dismiss');
      await waitForNoText(page, 'Update available:');
      writeFeed(dir, {
        versions: [{ platform: 'macos', channel: 'stable', latest: '1.1.0', mandatory: false, notes: 'Faster restores' }],
        messages: [
          { id: 7, title: 'Maintenance', body: 'Sunday 02:00 UTC', link_url: 'https://example.org/maintenance', severity: 'warning' },
          { id: 8, title: 'Other platform', body: 'never shown', platforms: ['windows'] },
        ],
      });
      // Quitting ends every companion program, the one started beside it too.
      await quit(program);
      await serviceFirst(t, dir);
      program = t.track(await startFast(dir, CONSOLE));
      page = await program.page('index.html');
      await waitForText(page, ['Maintenance', 'Sunday 02:00 UTC', 'More…', 'Profile'], { timeout: 30000 });
      await trayMessage(program);
      const shown = await pageText(page);
      assert.ok(!shown.includes('Update available:') && !shown.includes('Other platform'), shown.slice(0, 300));
      await waitFor(() => program.stderr.includes('[updates] latest version was dismissed by user; skipping banner'), {
        what: 'the dismissal to be read',
      });
      const link = await page.$eval('[role="region"][aria-label="System notice"] a', (a) => [a.href, a.target, a.rel]);
      assert.deepEqual(link, ['https://example.org/maintenance', '_blank', 'noreferrer']);
      await page.$$eval('[role="region"][aria-label="System notice"] button', (buttons) => buttons.find((b) => b.textContent === 'Dismiss').click());
      await waitForNoText(page, 'Maintenance');
      assert.equal(await page.evaluate(() => localStorage.getItem('ql_dismissed_message_ids')), '[7]');
    },
  },
  {
    name: 'feedback from the Help menu reaches the stand-in with the last restore summary and the contact',
    timeout: 90000,
    async run(t) {
      const dir = home(t, 'feedback');
      const source = join(dir, 'pics');
      writeTree(source, { 'one.jpg': 'first picture', 'two/two.png': 'second picture' });
      const program = t.track(await startFast(dir));
      const page = await signIn(program, EMAIL, PASSWORD);
      assert.equal((await service('/dirs', { method: 'POST', body: { path: source, recursive: true } })).status, 200);
      await waitForDone(2);

      // A small restore leaves its summary behind.
      await navigate(program, 'restore');
      await tickFolder(page, 'sources');
      await restoreInto(program, page, join(dir, 'back'));
      await waitForRunEnd(page, 'done');
      await waitForText(page, 'Created: 2 • Renamed: 0 • Skipped: 0 • Failed: 0');

      await navigate(program, 'feedback');
      await waitForText(page, 'Tell us what worked and what didn’t.');
      assert.equal(await isChecked(page, 'Include restore summary'), true);
      assert.equal((await page.$x('//button[normalize-space(.)="Send"][@disabled]')).length, 1, 'no empty feedback');
      await typeInto(page, 'Message', 'The restore was quick.');
      await typeInto(page, 'Contact (optional)', '  uma@example.com  ');
      await press(page, 'Send');
      await waitForText(page, 'Profile', { what: 'the Account screen after sending' });

      const db = join(dir, 'backend', 'backend.sqlite3');
      const rows = JSON.parse(
        execFileSync('sqlite3', ['-json', db, 'SELECT message, contact, include_summary, include_log, user_id FROM feedback;'], { encoding: 'utf8' }) || '[]',
      );
      assert.equal(rows.length, 1);
      const [row] = rows;
      assert.equal(row.contact, 'uma@example.com');
      assert.equal(row.include_summary, 1);
      assert.equal(row.user_id, 1);
      const bytes = 'first picture'.length + 'second picture'.length;
      assert.match(
        row.message,
        new RegExp(
          `^The restore was quick\\.\\n\\n---\\nLast restore summary \\([^)]+\\):\\nCreated: 2\\nRenamed: 0\\nSkipped: 0\\nFailed: 0\\nBytes: ${bytes}\\.0 B / ${bytes}\\.0 B\\n\\n---\\n(Recent logs \\(last 200 lines\\):\\n[^]*\\n\\n---\\n)?Contact: uma@example\\.com$`,
        ),
      );
      assert.ok(!row.message.includes(PASSWORD), 'the password never reaches the feedback');
      assert.ok((await control(page, 'New password')) !== null);
    },
  },
];
