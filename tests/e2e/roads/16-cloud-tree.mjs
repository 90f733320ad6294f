// The cloud tree at the size of a real backup: a folder of 10,000 files opened on the Restore
// screen, scrolled to its end with the mouse wheel (the box as wide throughout as its widest
// row), walked with the keyboard, and its last file ticked and restored.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { addUser, freshHome, startProgram, waitFor } from '../lib/program.mjs';
import {
  bytes, listFiles, mainWindow, navigate, openFolder, restoreInto, sameBytes,
  screenshotWindow, service, signIn, waitForRunEnd, waitForText, watchAlerts,
} from '../lib/flows.mjs';

const EMAIL = 'tom@example.com';
const PASSWORD = 'tree-pw-1';
const FILES = 10000;
const name = (i) => (i === 5000 ? 'IMG_05000 the one picture with a much longer name than all the others.jpg' : `IMG_${String(i).padStart(5, '0')}.jpg`);

// The tree box as the page has it: its scroll place and size, the rows drawn, the focus.
async function treeBox(page) {
  return page.evaluate(() => {
    const box = document.querySelector('[data-testid="cloud-tree-box"]');
    const labels = [...box.querySelectorAll('label')].filter((l) => l.querySelector('input') && !l.htmlFor);
    const focused = document.activeElement;
    const boxRect = box.getBoundingClientRect();
    const focusRect = focused.getBoundingClientRect();
    return {
      scrollTop: box.scrollTop,
      scrollHeight: box.scrollHeight,
      clientHeight: box.clientHeight,
      clientWidth: box.clientWidth,
      scrollWidth: box.scrollWidth,
      files: labels.map((l) => l.textContent.trim()),
      focused: box.contains(focused) ? (focused.closest('label')?.textContent.trim() ?? focused.textContent) : null,
      focusInView: focusRect.top >= boxRect.top && focusRect.bottom <= boxRect.bottom,
    };
  });
}

export const tests = [
  {
    name: 'a folder of 10,000 files scrolls to its end at one width, walks with Tab, and its last file is restored',
    timeout: 180000,
    async run(t) {
      const home = freshHome(t, 'tree');
      addUser(home, EMAIL, 'Tom', PASSWORD);
      const program = t.track(await startProgram({ home }));
      const page = await signIn(program, EMAIL, PASSWORD);
      await watchAlerts(page);
      // The stand-in's cloud storage is a folder: the backed-up files are written there at once,
      // as its uploader would have put them.
      const userId = (await service('/v2/user/me')).json.user_id;
      const stored = join(home, 'backend', 'storage', `user_${userId}`, 'sources', 'photos');
      mkdirSync(stored, { recursive: true });
      for (let i = 0; i < FILES; i += 1) writeFileSync(join(stored, name(i)), i === FILES - 1 ? bytes(4096, 99) : `${i}`);

      await navigate(program, 'restore');
      await openFolder(page, 'sources');
      await openFolder(page, 'photos');
      await waitForText(page, name(0));
      const top = await treeBox(page);
      assert.ok(top.files.length < 200, `${top.files.length} rows drawn of ${FILES}`);
      assert.deepEqual(top.files.slice(0, 3), [name(0), name(1), name(2)]);
      assert.ok(top.scrollHeight > FILES * 15, `the box scrolls over every row: ${top.scrollHeight} px`);
      assert.ok(top.scrollWidth > top.clientWidth, 'the longest name, far below, already widens the box');
      await screenshotWindow((await mainWindow(program)).id, 'cloud-tree-10000');

      // Down to the end with the wheel, as a user would; the width stays that of the widest row.
      const rect = await page.evaluate(() => {
        const r = document.querySelector('[data-testid="cloud-tree-box"]').getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      });
      await page.mouse.move(rect.x, rect.y);
      const widths = new Set([top.scrollWidth]);
      let seenLonger = false;
      await waitFor(
        async () => {
          await page.mouse.wheel({ deltaY: 1000 });
          const now = await treeBox(page);
          widths.add(now.scrollWidth);
          seenLonger ||= now.files.includes(name(5000));
          return now.scrollTop + now.clientHeight >= now.scrollHeight - 1;
        },
        { timeout: 60000, interval: 50, what: 'the box scrolled to its end' },
      );
      assert.ok(seenLonger, 'the long-named file was drawn on the way');
      assert.deepEqual([...widths], [top.scrollWidth]);

      // The last file ticked with a click on its row, once the rows at the end are drawn.
      const last = await waitFor(
        async () => (await page.$x(`//div[@data-testid="cloud-tree-box"]//label[normalize-space(.)="${name(FILES - 1)}"]`))[0],
        { timeout: 10000, what: 'the last file drawn at the end' },
      );
      await last.click();
      await waitForText(page, ['Selected: 1 item', `File: ${name(FILES - 1)}`]);

      // Back up with Shift+Tab past the rows drawn: every row in order, each in view as it
      // takes the focus.
      const walked = [];
      for (let i = 0; i < 60; i += 1) {
        await page.keyboard.down('Shift');
        await page.keyboard.press('Tab');
        await page.keyboard.up('Shift');
        const now = await treeBox(page);
        assert.ok(now.focusInView, `${now.focused} in view`);
        walked.push(now.focused);
      }
      assert.deepEqual(walked, Array.from({ length: 60 }, (_, i) => name(FILES - 2 - i)));
      for (let i = 0; i < 60; i += 1) await page.keyboard.press('Tab');
      assert.equal((await treeBox(page)).focused, name(FILES - 1));

      // Its folder shows it: scrolled back to the top, the folder is mixed.
      await page.evaluate(() => {
        document.querySelector('[data-testid="cloud-tree-box"]').scrollTop = 0;
      });
      const mixed = await waitFor(
        () => page.evaluate((id) => document.getElementById(`restore-chk-_user_${id}_sources_photos_`)?.indeterminate ?? false, userId),
        { what: 'the folder shown mixed' },
      );
      assert.equal(mixed, true);

      const target = join(home, 'restored');
      await restoreInto(program, page, target);
      await waitForRunEnd(page, 'done');
      assert.deepEqual(listFiles(target), [`photos/${name(FILES - 1)}`]);
      assert.ok(sameBytes(join(stored, name(FILES - 1)), join(target, 'photos', name(FILES - 1))));
    },
  },
];
