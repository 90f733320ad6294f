// Backing up: watched folders added by typing and through the folder picker, their files on
// their way through the queue to the cloud, and the settings that the stand-in keeps.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { freshHome, addUser, waitFor } from '../lib/program.mjs';
import {
  answerMessageBox, bytes, chooseOption, control, dismissAlert, isChecked, mainWindow, navigate, pageText, pickFolder,
  press, queueRows, quit, queueTable, queueTabs, sameBytes, selectTab, screenshotWindow, selectedOption, service, setChecked, signIn,
  startFast, typeInto, waitForText, watchAlerts, writeTree,
} from '../lib/flows.mjs';

const EMAIL = 'bea@example.com';
const PASSWORD = 'backup-pw-1';

// 120 pictures in nested folders, and files of types that are not watched.
function cameraRoll() {
  const files = {};
  for (let i = 0; i < 120; i += 1) {
    const folder = ['DCIM/100APPLE', 'DCIM/101APPLE/edited', 'Holidays [2023]/beach day'][i % 3];
    files[`${folder}/IMG_${String(i).padStart(4, '0')}.${['jpg', 'png', 'heic'][i % 3]}`] = bytes(100 + i, i + 1);
  }
  files['notes.txt'] = 'not a picture';
  files['DCIM/readme.md'] = '# not watched';
  return files;
}

async function home(t, name) {
  const dir = freshHome(t, name);
  addUser(dir, EMAIL, 'Bea', PASSWORD);
  return dir;
}

const storageOf = (dir) => join(dir, 'backend', 'storage', 'user_1', 'sources');

export const tests = [
  {
    name: 'folders added by typing and through the picker; their files pass the queue to Done, one error is requeued',
    timeout: 120000,
    async run(t) {
      const dir = await home(t, 'backup');
      const roll = join(dir, 'Camera Roll');
      const rollFiles = cameraRoll();
      writeTree(roll, rollFiles);
      const scans = join(dir, 'Scans [2024]');
      writeTree(scans, { 'page 1.png': bytes(300, 71), 'page 2.png': bytes(301, 72), 'letter.pdf': 'pdf', 'old/page 0.png': 'sub' });
      const watched = Object.keys(rollFiles).filter((rel) => !/\.(txt|md)$/.test(rel));

      // Uploads slowed, so that files can be seen queued and in flight: about ten seconds for all,
      // which outlasts the steps below on a busy machine.
      const program = t.track(await startFast(dir, { QL_BACKEND_UPLOAD_DELAY_MS: '80' }));
      const page = await signIn(program, EMAIL, PASSWORD, { screenshot: 'readme-signin' });
      await watchAlerts(page);

      await navigate(program, 'watches');
      await waitForText(page, 'No watched folders.');
      assert.equal(await isChecked(page, 'Watch subfolders (recursive)'), true);
      await typeInto(page, 'Folder path', roll);
      await press(page, 'Add');
      await waitForText(page, roll);

      // The second one through the picker, without its subfolders.
      await press(page, 'Browse…');
      await pickFolder(program, scans, { title: 'Select a folder to watch' });
      await waitFor(async () => (await (await control(page, 'Folder path')).evaluate((e) => e.value)) === scans, {
        what: 'the picked folder in the path field',
      });
      await setChecked(page, 'Watch subfolders (recursive)', false);
      await press(page, 'Add');
      await waitForText(page, scans);
      const rows = await page.evaluate(() =>
        [...document.querySelectorAll('tbody tr')].map((tr) => [...tr.cells].slice(1).map((c) => c.textContent)),
      );
      assert.deepEqual(rows, [[roll, 'Yes'], [scans, 'No']]);

      // While files are still on their way, take one away: its upload fails.
      const pending = await waitFor(async () => {
        const list = (await queueRows('pending')).filter((row) => row.path.startsWith(`${roll}/`));
        return list.length > 20 ? list : null;
      }, { what: 'files waiting in the queue' });
      const vanished = pending[pending.length - 1].path;
      // Kept aside with its times to the nanosecond, so that putting it back is no change.
      const aside = join(dir, 'aside.bin');
      execFileSync('cp', ['-p', vanished, aside]);
      rmSync(vanished);

      await navigate(program, 'queue');
      // The queue while it works: files queued or uploading beside files done.
      const busy = await waitFor(async () => {
        const tabs = await queueTabs(page);
        return tabs.Done.count > 0 && tabs.Queued.count + tabs.Uploading.count > 0 ? tabs : null;
      }, { what: 'files queued and done at once' });
      assert.equal(busy.All.count, busy.Queued.count + busy.Uploading.count + busy.Done.count + busy.Error.count);
      const total = watched.length + 2;
      const settled = await waitFor(async () => {
        const tabs = await queueTabs(page);
        const quiet = tabs.Queued.count + tabs.Uploading.count === 0;
        return quiet && tabs.Done.count === total - 1 && tabs.Error.count === 1 ? tabs : null;
      }, { timeout: 60000, what: `${total - 1} files done and one error` });
      assert.equal(settled.All.count, total);

      // Done rows are hidden until asked for.
      assert.deepEqual(await queueTable(page), [{ path: vanished, status: 'Error', error: '— file vanished before upload' }]);
      await press(page, 'Show done');
      await waitFor(async () => (await queueTable(page)).length === total, { what: 'every row shown' });
      const shown = (await queueTable(page)).map((r) => r.path);
      assert.ok(!shown.some((p) => /\.(txt|md|pdf)$/.test(p)), 'files of other types are not queued');
      assert.ok(!shown.includes(join(scans, 'old', 'page 0.png')), 'a folder watched without subfolders keeps them out');
      await screenshotWindow((await mainWindow(program)).id, 'readme-queue');

      // The Done tab in pages of 50.
      await selectTab(page, 'Done');
      await chooseOption(page, 'Page size:', '50');
      await waitFor(async () => (await queueTable(page)).length === 50, { what: 'a page of 50' });
      await press(page, 'Next');
      await waitForText(page, 'Page offset: 50');
      await press(page, 'Next');
      await waitForText(page, 'Page offset: 100');
      await waitFor(async () => (await queueTable(page)).length === total - 1 - 100, { what: 'the last page' });
      assert.equal((await page.$x('//button[normalize-space(.)="Next"][@disabled]')).length, 1, 'no page after the last');
      await press(page, 'Prev');
      await waitForText(page, 'Page offset: 50');
      await selectTab(page, 'Queued');
      await waitForText(page, ['Page offset: 0', 'No items.']);
      await selectTab(page, 'Done');
      await waitForText(page, 'Page offset: 50');

      // The vanished file comes back unchanged; only a requeue sends it again.
      execFileSync('cp', ['-p', aside, vanished]);
      await selectTab(page, 'Error');
      await waitForText(page, 'file vanished before upload');
      await press(page, 'Requeue errored files');
      await answerMessageBox(program);
      await dismissAlert(program, page, 'Requeued 1 file(s)');
      await waitFor(async () => {
        const tabs = await queueTabs(page);
        return tabs.Error.count === 0 && tabs.Error.selected;
      }, { what: 'the error tab to empty' });
      await waitFor(async () => (await queueRows('done')).length === total, { what: 'the requeued file to be done' });

      // The cloud copies, under each watched folder's name.
      const cloud = storageOf(dir);
      for (const rel of watched) assert.ok(sameBytes(join(roll, rel), join(cloud, 'Camera Roll', rel)), rel);
      assert.ok(sameBytes(join(scans, 'page 2.png'), join(cloud, 'Scans [2024]', 'page 2.png')));
      assert.ok(!existsSync(join(cloud, 'Camera Roll', 'notes.txt')));
      assert.ok(!existsSync(join(cloud, 'Scans [2024]', 'old')));
    },
  },
  {
    name: 'every setting is changed on the Settings screen and is still there after a restart',
    timeout: 90000,
    async run(t) {
      const dir = await home(t, 'settings');
      const roll = join(dir, 'roll');
      writeTree(roll, { 'a.jpg': 'jpg', 'b.gif': 'gif', 'c.txt': 'text', 'd.psd': 'psd' });
      let program = t.track(await startFast(dir));
      let page = await signIn(program, EMAIL, PASSWORD);
      assert.equal((await service('/dirs', { method: 'POST', body: { path: roll, recursive: true } })).status, 200);
      await waitFor(async () => (await queueRows('done')).length === 2, { what: 'the two pictures' });

      await navigate(program, 'settings');
      const verify = { within: 'Verify uploads (HEAD)' };
      await waitForText(page, 'Enabled');
      await waitFor(async () => !(await pageText(page)).includes('Loading…'), { what: 'the settings to load' });
      assert.equal(await isChecked(page, 'Enabled', verify), false);
      await setChecked(page, 'Enabled', true, verify);
      await waitFor(async () => (await service('/settings/verify_size')).json?.verify_size === true, {
        what: 'the stand-in to hold verify on',
      });
      await chooseOption(page, 'Default Restore Conflict Policy', 'Skip existing');
      await waitForText(page, 'Saved');
      await setChecked(page, 'Attach recent log snippets with feedback', false);
      await setChecked(page, 'Enabled', false, { within: 'Include restore summary by default' });

      // File types: .gif off, .psd from the suggestions, .txt typed in.
      await setChecked(page, '.gif', false);
      await setChecked(page, '.psd', true);
      const field = await typeInto(page, 'Add extension', 'TXT');
      await field.press('Enter');
      await waitFor(async () => (await field.evaluate((e) => e.value)) === '', { what: 'the field to empty' });
      await press(page, 'Save');
      await waitForText(page, '✓ File types saved');
      const types = (await service('/settings/filetypes')).json?.exts;
      assert.ok(types.includes('.txt') && types.includes('.psd') && !types.includes('.gif'), JSON.stringify(types));

      // The new types apply to the next scans: the text and the Photoshop file go up too.
      await waitFor(async () => (await queueRows('done')).length === 4, { what: 'the newly watched types to upload' });

      await quit(program);
      program = t.track(await startFast(dir));
      page = await program.page('index.html');
      await waitForText(page, 'Profile', { timeout: 30000, what: 'the Account screen of a signed-in start' });
      await navigate(program, 'settings');
      await waitFor(async () => !(await pageText(page)).includes('Loading…'), { what: 'the settings to load' });
      assert.equal(await isChecked(page, 'Enabled', verify), true);
      assert.equal(await selectedOption(page, 'Default Restore Conflict Policy'), 'Skip existing');
      assert.equal(await isChecked(page, 'Attach recent log snippets with feedback'), false);
      assert.equal(await isChecked(page, 'Enabled', { within: 'Include restore summary by default' }), false);
      const chips = await page.evaluate(() =>
        [...document.querySelectorAll('label')].filter((l) => l.querySelector('input:checked') && /^\./.test(l.textContent.trim())).map((l) => l.textContent.trim()),
      );
      assert.ok(chips.includes('.txt') && chips.includes('.psd') && !chips.includes('.gif'), JSON.stringify(chips));

      // The other screens start from the same settings.
      await navigate(program, 'queue');
      assert.equal(await waitFor(() => isChecked(page, 'Verify uploads (HEAD)'), { what: 'verify on in the Queue' }), true);
      await navigate(program, 'restore');
      await waitForText(page, 'Default from Settings: Skip');
      assert.equal(await isChecked(page, 'Skip'), true);
    },
  },
];
