// The program for a user of the keyboard alone and of a screen reader: axe-core's WCAG 2 A and AA
// rules over every screen and the open feedback dialog, and a road driven by keys only, from the
// sign-in to a sent feedback.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { addUser, freshHome, waitFor } from '../lib/program.mjs';
import { axeFindings } from '../lib/axe.mjs';
import {
  MENU, MENU_OF_SCREEN, SCREEN_HEADING, fileTypesShown, handedOver, mainWindow, navigate, pickFolder,
  press, restoreInto, screenshotWindow, selectTab, service, signIn, startFast, tickFolder, waitForDone, waitForRunEnd,
  waitForText, walkMenuBar, writeTree,
} from '../lib/flows.mjs';

const EMAIL = 'kim@example.com';
const PASSWORD = 'keys-pw-1';

// A home with an account and a folder of `count` pictures, not yet watched.
function homeWithPictures(t, name, count) {
  const home = freshHome(t, name);
  addUser(home, EMAIL, 'Kim', PASSWORD);
  const source = join(home, 'photos');
  const tree = {};
  for (let i = 0; i < count; i += 1) tree[`shots/photo-${String(i + 1).padStart(3, '0')}.jpg`] = `photo ${i}`;
  writeTree(source, tree);
  return { home, source };
}

// ---- keys only --------------------------------------------------------------------------------
// The native menu and the folder picker get real keys on the display; the page gets its keys
// from the web engine's own input (the display's keys can reach the menu bar late, just after a
// menu closed, and type into it).

function xdo(...args) {
  execFileSync('xdotool', args, { stdio: 'ignore' });
}

const openMenus = (program) =>
  execFileSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(program.child.pid), '--name', '.*'], { encoding: 'utf8' })
    .split('\n')
    .filter(Boolean).length;

// F10 opens the bar's File menu; Right moves along the bar to a menu with its first item
// highlighted, Down down the menu, Return chooses. The new screen's heading then has the focus,
// or what `focusedOn` names.
async function menuByKeys(program, page, screen, focusedOn = (f) => f.tag === 'H1' && f.text === SCREEN_HEADING[screen]) {
  const [top, item] = MENU_OF_SCREEN[screen];
  const across = Object.keys(MENU).indexOf(top);
  const down = MENU[top].indexOf(item);
  const main = await mainWindow(program);
  const before = openMenus(program);
  xdo('windowfocus', '--sync', main.id);
  xdo('key', 'F10');
  await waitFor(() => openMenus(program) > before, { timeout: 5000, what: 'F10 to open the menu' });
  await walkMenuBar(program, across, down);
  await waitFor(async () => focusedOn(await focused(page)), { what: `the ${screen} screen with the focus in place` });
}

// What has the page's focus: its tag, text, label and kind.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return {
      tag: el?.tagName,
      text: (el?.textContent?.trim() ?? '').slice(0, 80),
      label: el?.getAttribute('aria-label') ?? el?.getAttribute('placeholder') ?? '',
      type: el?.getAttribute('type') ?? '',
      row: (el?.parentElement?.textContent?.trim() ?? '').slice(-80),
    };
  });

// Presses Tab (Shift+Tab) until `wanted` holds for what has the focus; at most `limit` times.
async function tabTo(page, wanted, { shift = false, limit = 80, what = 'the control' } = {}) {
  for (let i = 0; i < limit; i += 1) {
    if (wanted(await focused(page))) return;
    if (shift) await page.keyboard.down('Shift');
    await page.keyboard.press('Tab');
    if (shift) await page.keyboard.up('Shift');
  }
  if (!wanted(await focused(page))) throw new Error(`Tab did not reach ${what}: the focus is on ${JSON.stringify(await focused(page))}`);
}

const isButton = (text) => (f) => f.tag === 'BUTTON' && f.text === text;

// Waits until what has the page's focus is `wanted`, without a key pressed.
async function focusOn(page, wanted, what) {
  let last;
  await waitFor(async () => wanted((last = await focused(page))), { timeout: 10000, what: `the focus on ${what}` }).catch((error) => {
    throw new Error(`${error.message}; it is on ${JSON.stringify(last)}`);
  });
}

// The focus ring as the web view draws it on what has the focus: a white band and a dark one.
const RING = { visible: true, outline: 'solid 2px rgb(17, 24, 39)', offset: '2px', shadow: 'rgb(255, 255, 255) 0px 0px 0px 2px', selected: null };
const ring = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const s = getComputedStyle(el);
    return {
      visible: el.matches(':focus-visible'),
      outline: `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}`,
      offset: s.outlineOffset,
      shadow: s.boxShadow,
      selected: el.getAttribute('aria-selected'),
    };
  });

// The feedback requests' bodies, kept for the test to read.
async function watchFeedback(page) {
  await page.evaluate(() => {
    window.__e2e_feedback = [];
    const send = window.fetch;
    window.fetch = (input, init) => {
      if (String(input).endsWith('/v2/feedback')) window.__e2e_feedback.push(JSON.parse(String(init?.body ?? 'null')));
      return send(input, init);
    };
  });
}

export const tests = [
  {
    name: 'axe finds no WCAG 2 A or AA violation on any screen or in the open dialog, beyond what the product’s own texts and colours give',
    timeout: 120000,
    async run(t) {
      // More files than the progress card's table shows at once: its box scrolls.
      const { home, source } = homeWithPictures(t, 'axe', 20);
      const program = t.track(await startFast(home));
      const found = {};
      const check = async (where, page) => {
        const left = await axeFindings(page);
        if (left.length) found[where] = left;
      };
      await handedOver(program);
      const page = await program.page('index.html');
      await waitForText(page, 'Log in');
      await check('signin', page);
      await signIn(program, EMAIL, PASSWORD);
      await check('account', page);
      assert.equal((await service('/dirs', { method: 'POST', body: { path: source, recursive: true } })).status, 200);
      await waitForDone(20);
      await navigate(program, 'watches');
      await waitForText(page, source);
      await check('watches', page);
      await navigate(program, 'settings');
      await fileTypesShown(page);
      await check('settings', page);
      await navigate(program, 'queue');
      await press(page, 'Show done');
      await waitForText(page, 'photo-001.jpg');
      for (const tab of ['All', 'Queued', 'Uploading', 'Done', 'Error']) {
        await selectTab(page, tab);
        await check(`queue, ${tab}`, page);
      }
      await navigate(program, 'restore');
      await tickFolder(page, 'sources');
      await restoreInto(program, page, join(home, 'out'));
      await waitForRunEnd(page, 'done');
      await check('restore', page);
      await navigate(program, 'about');
      await check('about', page);
      await navigate(program, 'feedback');
      await check('feedback', page);
      assert.deepEqual(found, {});
    },
  },
  {
    name: 'keys only: sign in, add a watched folder, save a setting, restore and scroll the file table, the Queue tabs and About, write and send feedback',
    timeout: 180000,
    async run(t) {
      const COUNT = 60;
      const { home, source } = homeWithPictures(t, 'keys', COUNT);
      const program = t.track(await startFast(home));
      await handedOver(program);
      const page = await program.page('index.html');
      await waitForText(page, 'Log in');

      // Sign in: Tab to the e-mail field, the password, Enter.
      await tabTo(page, (f) => f.type === 'email', { what: 'the e-mail field' });
      await page.keyboard.type(EMAIL);
      await page.keyboard.press('Tab');
      await page.keyboard.type(PASSWORD);
      await page.keyboard.press('Enter');
      await waitForText(page, ['Profile', EMAIL]);
      assert.deepEqual(await focused(page).then((f) => [f.tag, f.text]), ['H1', 'Account'], 'the Account screen’s heading has the focus');

      // A watched folder: typed into the field, added with Enter on "Add", which keeps the focus.
      await menuByKeys(program, page, 'watches');
      await tabTo(page, (f) => f.label === 'E:/photos', { what: 'the folder field' });
      await page.keyboard.type(source);
      await tabTo(page, isButton('Add'), { what: '"Add"' });
      await page.keyboard.press('Enter');
      await waitForText(page, [source, 'Yes']);
      await waitFor(async () => isButton('Add')(await focused(page)), { what: 'the focus back on "Add"' });
      await waitForDone(COUNT, { timeout: 40000 });

      // A setting: a file type added with Enter, the list saved with Enter on "Save".
      await menuByKeys(program, page, 'settings');
      await fileTypesShown(page);
      await tabTo(page, (f) => f.label === 'Add extension', { what: 'the extension field' });
      await page.keyboard.type('.pxn');
      await page.keyboard.press('Enter');
      await waitForText(page, '.pxn');
      await tabTo(page, isButton('Save'), { what: '"Save"' });
      await page.keyboard.press('Enter');
      await waitForText(page, '✓ File types saved');
      await waitFor(async () => isButton('Save')(await focused(page)), { what: 'the focus back on "Save"' });
      assert.ok((await service('/settings/filetypes')).json.exts.includes('.pxn'), 'the service holds the new type');

      // A restore: the folder ticked with Space, the destination typed into the picker, planned,
      // started, and its file table scrolled with the keys.
      await menuByKeys(program, page, 'restore');
      await waitForText(page, 'sources');
      await tabTo(page, (f) => f.type === 'checkbox' && f.row.endsWith('sources'), { what: 'the box of the folder sources' });
      await page.keyboard.press('Space');
      await tabTo(page, isButton('Restore to…'), { what: '"Restore to…"' });
      const target = join(home, 'restored');
      mkdirSync(target);
      await page.keyboard.press('Enter');
      await pickFolder(program, target);
      await waitForText(page, `→ ${target}`);
      // Each control that turns itself off or goes hands the focus on: "Plan" to the plan's first
      // control, the confirm box opens on its safe choice and gives the focus back to "Start
      // Restore" when it closes, also once the run it started has ended.
      await tabTo(page, isButton('Plan'), { what: '"Plan"' });
      await page.keyboard.press('Enter');
      await waitForText(page, `Files in plan: ${COUNT}`);
      await focusOn(page, isButton('Start Restore'), 'the plan’s first control, "Start Restore"');
      assert.deepEqual(await ring(page), RING, 'the focus ring on "Start Restore"');
      await page.keyboard.press('Enter');
      await focusOn(page, isButton('Cancel'), 'the confirm box’s "Cancel"');
      await page.keyboard.press('Enter');
      await focusOn(page, isButton('Start Restore'), '"Start Restore" after Cancel');
      await page.keyboard.press('Enter');
      await focusOn(page, isButton('Cancel'), 'the confirm box’s "Cancel"');
      await page.keyboard.down('Shift');
      await page.keyboard.press('Tab');
      await page.keyboard.up('Shift');
      await focusOn(page, isButton('Yes, restore'), '"Yes, restore"');
      await page.keyboard.press('Enter');
      await waitForRunEnd(page, 'done');
      await focusOn(page, isButton('Start Restore'), '"Start Restore" once the run has ended');
      await tabTo(page, (f) => f.label === 'Files of this restore', { what: 'the file table' });
      const box = () =>
        page.evaluate(() => {
          const el = document.activeElement;
          const view = el.getBoundingClientRect();
          const shown = [...el.querySelectorAll('tr[data-row]')]
            .filter((tr) => {
              const r = tr.getBoundingClientRect();
              return r.bottom > view.top + 30 && r.top < view.bottom;
            })
            .map((tr) => Number(tr.cells[0].textContent));
          return { top: el.scrollTop, bottom: el.scrollHeight - el.clientHeight - el.scrollTop, shown };
        });
      const after = async (key, test, what) => {
        await page.keyboard.press(key);
        let last;
        return waitFor(async () => test((last = await box())) && last, { timeout: 5000, what }).catch((error) => {
          throw new Error(`${error.message}; the box: ${JSON.stringify(last)}`);
        });
      };
      await after('End', (b) => b.bottom <= 2 && b.shown.includes(COUNT), 'End to show the last file');
      await screenshotWindow((await mainWindow(program)).id, 'keys-restore-table');
      await after('Home', (b) => b.top === 0 && b.shown.includes(1), 'Home to show the first file');
      const paged = await after('PageDown', (b) => b.top > 100, 'PageDown to scroll a page');
      await after('ArrowDown', (b) => b.top > paged.top, 'ArrowDown to scroll on');

      // Queue: the ring on the unselected Uploading tab, whose own outline is orange, drawn
      // inside its edge; the bar is no live region.
      await menuByKeys(program, page, 'queue');
      await tabTo(page, (f) => f.tag === 'BUTTON' && f.text.startsWith('Uploading'), { what: 'the Uploading tab' });
      assert.deepEqual(await ring(page), { ...RING, offset: '-4px', shadow: 'rgb(255, 255, 255) 0px 0px 0px 2px inset', selected: 'false' });
      assert.equal(await page.evaluate(() => document.querySelector('[role="tablist"]').closest('[aria-live], [role="status"]')), null);
      await screenshotWindow((await mainWindow(program)).id, 'keys-queue-focus-ring');

      // About: "Check for updates" is off while it checks, and has the focus again after.
      await menuByKeys(program, page, 'about');
      await tabTo(page, isButton('Check for updates'), { what: '"Check for updates"' });
      await page.keyboard.press('Enter');
      await waitForText(page, /You're up to date\.|Latest: |Checked |HTTP \d/, { what: 'the check’s outcome' });
      await focusOn(page, isButton('Check for updates'), '"Check for updates" after the check');

      // Feedback: the dialog's message field has the focus; Esc keeps what is typed; Tab goes
      // round inside the dialog; Enter on "Send" sends it.
      await watchFeedback(page);
      await menuByKeys(program, page, 'feedback', (f) => f.label === 'Type your feedback here…');
      await page.keyboard.type('The keys took me everywhere.');
      await page.keyboard.press('Tab');
      await page.keyboard.type('kim@example.com');
      await page.keyboard.press('Escape');
      await page.keyboard.type('!');
      await waitFor(() => page.evaluate(() => document.activeElement?.value === 'kim@example.com!'), { what: 'the dialog to stay after Esc' });
      await tabTo(page, isButton('Send'), { limit: 6, what: '"Send"' });
      await page.keyboard.press('Tab');
      assert.equal((await focused(page)).label, 'Type your feedback here…', 'Tab after "Send" goes round to the message');
      await tabTo(page, isButton('Send'), { shift: true, limit: 2, what: '"Send" again, backwards' });
      await page.keyboard.press('Enter');
      await waitFor(async () => {
        const f = await focused(page);
        return f.tag === 'H1' && f.text === 'Account';
      }, { what: 'the Account screen after the send, its heading focused' });
      const [sent] = await page.evaluate(() => window.__e2e_feedback);
      assert.ok(sent.message.startsWith('The keys took me everywhere.'), sent.message);
      assert.equal(sent.contact, 'kim@example.com!');
    },
  },
];
